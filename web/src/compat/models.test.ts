import { beforeEach, expect, it, vi } from "vitest";
import type { ModelDownloadEvent } from "../local-llm";
import {
  installFakeShell,
  settle,
  type CommandHandler,
  type NativeEvents,
} from "./testing/nativeEvents";

const EVENT = "models:progress";
const CHANNEL = { channel: EVENT };
const TINY = "ggml-tiny.bin";
const MODEL = "gemma-4-E2B-it-Q8_0.gguf";

let shell: ReturnType<typeof installFakeShell>;
let events: NativeEvents;
let models: import("./models").ModelsApi;
let client: typeof import("../local-llm").localLlmClient;

beforeEach(async () => {
  vi.resetModules();
  shell = installFakeShell();
  events = shell.events;
  models = (await import("./models")).createModelsApi();
  client = (await import("../local-llm")).localLlmClient;
});

const failing =
  (text: string): CommandHandler =>
  (args) => {
    const { kind, modelId } = args as { kind: string; modelId: string };
    // As native: a cancel has its kind beside the text and no error event.
    const cancelled = text === "Download cancelled";
    if (!cancelled) {
      events.emit(EVENT, { type: "model-download-error", kind, modelId, error: text });
    }
    return Promise.reject(cancelled ? { message: text, kind: "download_cancelled" } : text);
  };

it("forwards a layer download's events and adds its own error event when it fails", async () => {
  const callback = vi.fn();
  models.onProgress(callback);
  models.onProgress(callback);
  shell.handlers.set("models_download", failing("Failed to download: HTTP 404 Not Found"));

  expect(models.downloadWhisper(TINY)).toBeUndefined();
  await settle();
  const error = {
    type: "model-download-error",
    kind: "whisper",
    modelId: TINY,
    error: "Failed to download: HTTP 404 Not Found",
  };
  expect(callback.mock.calls).toEqual([
    [CHANNEL, error],
    [CHANNEL, error],
  ]);
  expect(events.count(EVENT)).toBe(0);

  // Downloads started elsewhere (the first-run setup) do not reach these callbacks.
  events.emit(EVENT, { type: "model-download-complete", kind: "llm", modelId: MODEL });
  models.downloadLocalLlm("missing.gguf");
  await settle();
  expect(callback).toHaveBeenLastCalledWith(CHANNEL, {
    type: "model-download-error",
    kind: "llm",
    modelId: "missing.gguf",
    error: "Unknown model: missing.gguf",
  });
  expect(callback).toHaveBeenCalledTimes(3);

  models.offProgress(callback);
  models.downloadWhisper(TINY);
  await settle();
  expect(callback).toHaveBeenCalledTimes(3);
});

it("adds nothing for a cancelled download and never rejects", async () => {
  const seen: ModelDownloadEvent[] = [];
  models.onProgress((_, payload) => seen.push(payload));
  shell.handlers.set("models_download", failing("Download cancelled"));
  models.downloadLocalLlm(MODEL);
  await settle();
  expect(seen).toEqual([]);
});

it("stops the server when the deleted model is the one it runs", async () => {
  const running = {
    status: "running",
    url: "http://127.0.0.1:9/v1",
    modelFile: MODEL,
    error: null,
  };
  shell.handlers.set("local_llm_status", () => running);
  shell.handlers.set("local_llm_stop", () => ({
    ...running,
    status: "idle",
    url: null,
    modelFile: null,
  }));
  shell.handlers.set("models_delete", () => null);
  await client.refreshStatus();

  expect(await models.deleteLocalLlmModel("gemma-4-E4B-it-Q4_K_M.gguf")).toEqual({ success: true });
  expect(shell.calls.map((c) => c.cmd)).not.toContain("local_llm_stop");
  expect(await models.deleteLocalLlmModel(MODEL)).toEqual({ success: true });
  expect(shell.calls.slice(-2)).toEqual([
    { cmd: "models_delete", args: { kind: "llm", modelId: MODEL } },
    { cmd: "local_llm_stop", args: {} },
  ]);
  expect(client.getStatus().status).toBe("idle");
});
