import { describe, expect, it } from "vitest";
import { audioModelBody, audioModelToSave, deviceLabel, languageText } from "./audioModels";

describe("an audio model card's body", () => {
  const local = { type: "whisper_local" as const };
  const cloud = { type: "openai_api" as const };
  const cases: [
    string,
    { modelId?: string; modelPath?: string },
    typeof local | typeof cloud | undefined,
    string,
  ][] = [
    ["catalogue file of the local runtime", { modelId: "ggml-small.bin" }, local, "Whisper Small"],
    [
      "catalogue file with a path too",
      { modelId: "ggml-base.bin", modelPath: "/m/x.bin" },
      local,
      "Whisper Base",
    ],
    [
      "catalogue name only for the local runtime",
      { modelId: "ggml-small.bin" },
      cloud,
      "ggml-small.bin",
    ],
    ["unknown provider", { modelId: "ggml-small.bin" }, undefined, "ggml-small.bin"],
    ["a cloud model id", { modelId: "whisper-1" }, cloud, "whisper-1"],
    ["a file outside the catalogue", { modelId: "ggml-custom.bin" }, local, "ggml-custom.bin"],
    ["a path", { modelPath: "/home/me/models/ggml-tuned.bin" }, local, "ggml-tuned.bin"],
    ["a Windows path", { modelPath: "C:\\models\\ggml-tuned.bin" }, local, "ggml-tuned.bin"],
    ["a path ending in a separator", { modelPath: "/home/me/models/" }, local, "/home/me/models/"],
    ["nothing", {}, local, ""],
  ];
  it.each(cases)("%s", (_name, model, provider, body) => {
    expect(audioModelBody(model, provider)).toBe(body);
  });

  it("languages and unnamed devices", () => {
    expect(languageText("auto")).toBe("Auto-Detect");
    expect(languageText("de")).toBe("DE");
    expect(deviceLabel({ label: "", deviceId: "a1b2c3d4e5f6" })).toBe("Microphone a1b2c...");
    expect(deviceLabel({ label: "USB Mic", deviceId: "a1b2c3d4e5f6" })).toBe("USB Mic");
  });
});

describe("what Save stores for an audio model", () => {
  const form = {
    name: "Mine",
    providerId: "local",
    language: "auto",
    modelId: "ggml-small.bin",
    modelPath: "/m/custom.bin",
  };
  it("the built-in tab drops a path; the custom tab keeps path and chosen file", () => {
    const builtin = audioModelToSave(form, "whisper_local", "builtin");
    expect("modelPath" in builtin && builtin.modelPath === undefined).toBe(true);
    expect(builtin.modelId).toBe("ggml-small.bin");
    expect(audioModelToSave(form, "whisper_local", "custom")).toEqual(form);
    expect(audioModelToSave(form, "openai_api", "builtin")).toEqual(form);
  });

  it("a new model without a chosen file has no model id", () => {
    const saved = JSON.parse(
      JSON.stringify(
        audioModelToSave(
          { name: "New", providerId: "local", language: "auto" },
          "whisper_local",
          "builtin",
        ),
      ),
    );
    expect(saved).toEqual({ name: "New", providerId: "local", language: "auto" });
  });
});
