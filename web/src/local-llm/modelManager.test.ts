import { describe, expect, it } from "vitest";
import { installFakeShell, settle } from "../compat/testing/nativeEvents";
import {
  downloadModel,
  formatModelSize,
  listLocalLlmModels,
  modelManager,
  type ModelDownloadEvent,
} from "./modelManager";

const EVENT = "models:progress";
const ENTRY = { name: "Own", size: "1 MB", url: "https://models.invalid/own.gguf" };

function deferred() {
  let resolve!: (value: unknown) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const progress = (kind: string, modelId: string, downloaded: number) => ({
  type: "model-download-progress",
  kind,
  modelId,
  downloaded,
  total: 10,
  percent: downloaded * 10,
});

describe("downloadModel", () => {
  it("hands on only its own model's events and stops listening when done", async () => {
    const done = deferred();
    const { events, calls } = installFakeShell({ models_download: () => done.promise });
    const seen: ModelDownloadEvent[] = [];
    const run = downloadModel("llm", "own.gguf", ENTRY, (e) => seen.push(e));
    await settle();
    events.emit(EVENT, progress("llm", "other.gguf", 1));
    events.emit(EVENT, progress("whisper", "own.gguf", 2));
    events.emit(EVENT, progress("llm", "own.gguf", 3));
    done.resolve(null);
    await run;

    expect(seen).toEqual([progress("llm", "own.gguf", 3)]);
    expect(calls).toEqual([
      {
        cmd: "models_download",
        args: { kind: "llm", modelId: "own.gguf", ...ENTRY, requiredBytes: null },
      },
    ]);
    expect(events.count(EVENT)).toBe(0);
  });

  // Native's failure of a cancelled download: its text with a kind beside it.
  const CANCELLED = { message: "Download cancelled", kind: "download_cancelled" };

  it.each([
    ["aborted, native cancelled", true, "reject", CANCELLED, "AbortError"],
    ["aborted after the file completed", true, "resolve", null, "AbortError"],
    ["cancelled from elsewhere", false, "reject", CANCELLED, "AbortError"],
    ["failed", false, "reject", "Failed to download: HTTP 404 Not Found", "unchanged"],
    [
      "failed with the words of a cancel but no kind",
      false,
      "reject",
      "Download cancelled",
      "unchanged",
    ],
  ] as const)("%s", async (_, abort, outcome, answer, expected) => {
    const done = deferred();
    const { events, calls } = installFakeShell({
      models_download: () => done.promise,
      models_download_cancel: () => null,
    });
    const controller = new AbortController();
    const run = downloadModel("whisper", "ggml-tiny.bin", ENTRY, () => {}, controller.signal);
    const result = run.then(
      () => "resolved",
      (error: unknown) => error,
    );
    await settle();
    if (abort) {
      controller.abort();
      controller.abort();
    }
    if (outcome === "reject") done.reject(answer);
    else done.resolve(answer);

    const error = await result;
    if (expected === "AbortError") {
      expect(error).toBeInstanceOf(Error);
      expect(error).toMatchObject({ name: "AbortError", message: "Download cancelled" });
    } else {
      expect(error).toBe(answer);
    }
    const cancels = calls.filter((c) => c.cmd === "models_download_cancel");
    expect(cancels).toEqual(
      abort
        ? [{ cmd: "models_download_cancel", args: { kind: "whisper", modelId: "ggml-tiny.bin" } }]
        : [],
    );
    expect(events.count(EVENT)).toBe(0);
    // The handler is gone: a late abort cancels nothing.
    controller.abort();
    expect(calls.filter((c) => c.cmd === "models_download_cancel")).toHaveLength(cancels.length);
  });

  it("does not start a download whose signal is already aborted", async () => {
    const { calls } = installFakeShell({ models_download: () => null });
    const controller = new AbortController();
    controller.abort();
    await expect(
      downloadModel("llm", "own.gguf", ENTRY, () => {}, controller.signal),
    ).rejects.toMatchObject({ name: "AbortError" });
    expect(calls).toEqual([]);
  });

  it("takes catalogue entries by id and refuses an id outside the catalogue", async () => {
    const { calls } = installFakeShell({ models_download: () => null });
    await modelManager.downloadLocalLlmModel("gemma-4-E2B-it-Q8_0.gguf", () => {});
    expect(calls[0]?.args).toMatchObject({
      kind: "llm",
      modelId: "gemma-4-E2B-it-Q8_0.gguf",
      name: "Gemma 4 E2B (Q8_0, low-memory)",
      size: "4.97 GB",
      requiredBytes: 4_970_000_000,
    });
    await expect(modelManager.downloadWhisperModel("toString", () => {})).rejects.toThrow(
      "Unknown model: toString",
    );
    expect(calls).toHaveLength(1);
  });
});

describe("model files", () => {
  it("lists downloaded catalogue models first, then other files as incompatible", async () => {
    const statuses: Record<string, unknown> = {
      "gemma-4-E2B-it-Q8_0.gguf": { downloaded: true, size: 4_970_000_123 },
    };
    installFakeShell({
      models_get_status: ({ modelId }) => statuses[modelId as string] ?? { downloaded: false },
      models_list_local_llm_files: () => [
        { file: "own.gguf", sizeBytes: 1_048_577 },
        { file: "gemma-4-E2B-it-Q8_0.gguf", sizeBytes: 4_970_000_123 },
        { file: "big.gguf", sizeBytes: 5_340_000_000 },
      ],
    });
    const list = await listLocalLlmModels();
    expect(list.map((m) => [m.id, m.size, m.sizeBytes, m.incompatible])).toEqual([
      ["gemma-4-E2B-it-Q8_0.gguf", "4.97 GB", 4_970_000_123, false],
      ["own.gguf", "2 MB", 1_048_577, true],
      ["big.gguf", "4.97 GB", 5_340_000_000, true],
    ]);
    expect(list[0]).toMatchObject({ name: "Gemma 4 E2B (Q8_0, low-memory)", paramsB: 5 });
    expect(list[1]).toEqual({
      id: "own.gguf",
      name: "own.gguf",
      size: "2 MB",
      url: "",
      paramsB: 0,
      minRamGB: 0,
      recommended: false,
      requiredBytes: 1_048_577,
      sizeBytes: 1_048_577,
      incompatible: true,
    });
  });

  it.each([
    [0, "0 MB"],
    [1_048_576, "1 MB"],
    [2 ** 30 - 1, "1024 MB"],
    [2 ** 30, "1.00 GB"],
  ])("shows %d bytes as %s", (bytes, text) => {
    expect(formatModelSize(bytes)).toBe(text);
  });

  it("asks for any speech model without an id, and for its status with one", async () => {
    installFakeShell({
      models_has_any_whisper: () => true,
      models_get_status: () => ({ downloaded: false, size: 0 }),
    });
    expect(await modelManager.hasWhisperModel()).toBe(true);
    expect(await modelManager.hasWhisperModel("ggml-small.bin")).toBe(false);
  });
});
