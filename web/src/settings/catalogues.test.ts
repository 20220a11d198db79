import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, settle } from "../compat/testing/nativeEvents";
import { applyCatalogueOverride, modelCatalogues, resetCatalogueOverride } from "./catalogues";
import { LOCAL_LLM_MODELS, WHISPER_MODELS } from "./constants";

const MEDIUM = "ggml-medium.bin";
const GEMMA = "gemma-4-E4B-it-Q4_K_M.gguf";

afterEach(() => resetCatalogueOverride());

describe("the catalogue override", () => {
  it("changes only the fields it names, in the entries it names", () => {
    applyCatalogueOverride({
      whisper: { [MEDIUM]: { url: "https://127.0.0.1:4443/m.bin", size: "2 MB" } },
      llm: { [GEMMA]: { requiredBytes: 15_000_000, minRamGB: 0 } },
    });
    const { whisper, llm } = modelCatalogues();
    expect(whisper[MEDIUM]).toEqual({
      ...WHISPER_MODELS[MEDIUM],
      url: "https://127.0.0.1:4443/m.bin",
      size: "2 MB",
    });
    expect(llm[GEMMA]).toEqual({
      ...LOCAL_LLM_MODELS[GEMMA],
      requiredBytes: 15_000_000,
      minRamGB: 0,
    });
    expect(Object.keys(whisper)).toEqual(Object.keys(WHISPER_MODELS));
    expect(llm["gemma-4-E2B-it-Q8_0.gguf"]).toBe(LOCAL_LLM_MODELS["gemma-4-E2B-it-Q8_0.gguf"]);
    expect(Object.isFrozen(llm[GEMMA])).toBe(true);
    // The built-in constants stay as they are.
    expect(LOCAL_LLM_MODELS[GEMMA]!.minRamGB).toBe(12);
  });

  it.each([
    ["a text", "nope", "not an object"],
    ["an unknown part", { audio: {} }, "unknown part audio"],
    ["a model outside the catalogue", { llm: { "other.gguf": {} } }, "other.gguf is not a llm"],
    ["a speech model under llm", { llm: { [MEDIUM]: {} } }, "is not a llm catalogue model"],
    [
      "a memory minimum for a speech model",
      { whisper: { [MEDIUM]: { minRamGB: 0 } } },
      "bad minRamGB",
    ],
    ["a negative size", { llm: { [GEMMA]: { requiredBytes: -1 } } }, "bad requiredBytes"],
    ["a field it may not change", { llm: { [GEMMA]: { name: "X" } } }, "bad name"],
    ["an empty address", { llm: { [GEMMA]: { url: "" } } }, "bad url"],
  ])("refuses %s and keeps the catalogues", (_, override, message) => {
    expect(() => applyCatalogueOverride(override)).toThrow(message);
    expect(modelCatalogues().llm).toBe(LOCAL_LLM_MODELS);
    expect(modelCatalogues().whisper).toBe(WHISPER_MODELS);
  });

  it("reaches the model manager's downloads", async () => {
    vi.resetModules();
    const shell = installFakeShell({ models_download: () => null });
    const settings = await import("./index");
    const { modelManager } = await import("../local-llm");
    settings.applyCatalogueOverride({
      llm: { [GEMMA]: { url: "https://127.0.0.1:4443/g.gguf", size: "15 MB", requiredBytes: 7 } },
    });
    await modelManager.downloadLocalLlmModel(GEMMA, () => {});
    await settle();
    expect(shell.calls.find((call) => call.cmd === "models_download")?.args).toEqual({
      kind: "llm",
      modelId: GEMMA,
      url: "https://127.0.0.1:4443/g.gguf",
      requiredBytes: 7,
      name: "Gemma 4 E4B (Q4_K_M)",
      size: "15 MB",
    });
  });
});
