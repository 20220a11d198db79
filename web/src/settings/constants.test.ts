import { describe, expect, it } from "vitest";
import {
  DEFAULT_AUDIO_PROVIDERS,
  LOCAL_LLM_MODELS,
  SETTINGS_KEYS,
  WHISPER_MODELS,
} from "./constants";

describe("catalogues", () => {
  it("name every model file by its address, in display order", () => {
    expect(Object.keys(WHISPER_MODELS)).toEqual([
      "ggml-tiny.bin",
      "ggml-base.bin",
      "ggml-small.bin",
      "ggml-medium.bin",
      "ggml-large-v3.bin",
    ]);
    for (const [file, model] of Object.entries(WHISPER_MODELS)) {
      expect(model.url).toMatch(
        new RegExp(`^https://[^/]+/[^/]+/whisper\\.cpp/resolve/main/${file}$`),
      );
    }
    expect(Object.keys(LOCAL_LLM_MODELS)[0]).toBe("gemma-4-E4B-it-Q4_K_M.gguf");
    for (const [file, model] of Object.entries(LOCAL_LLM_MODELS)) {
      expect(model.url).toMatch(
        new RegExp(`^https://[^/]+/ggml-org/[^/]+/resolve/[0-9a-f]{40}/${file}$`),
      );
    }
  });

  it("cannot be changed by a caller", () => {
    expect(() => {
      (DEFAULT_AUDIO_PROVIDERS[0] as { threads?: number }).threads = 8;
    }).toThrow(TypeError);
    expect(() => {
      (SETTINGS_KEYS as Record<string, string>).THEME_MODE = "x";
    }).toThrow(TypeError);
  });
});
