import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LocalSetupStatus } from "./status";
import { FakeSetupNative, SERVER_URL } from "./testing/fakeSetupNative";

const MEDIUM = "ggml-medium.bin";
const GEMMA = "gemma-4-E4B-it-Q4_K_M.gguf";
const GEMMA_SMALL = "gemma-4-E2B-it-Q8_0.gguf";

let native: FakeSetupNative;
let setup: Awaited<ReturnType<FakeSetupNative["install"]>>["setup"];
let settings: Awaited<ReturnType<FakeSetupNative["install"]>>["settings"];
let manager: InstanceType<typeof setup.LocalSetupManager>;
let seen: LocalSetupStatus[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  native = new FakeSetupNative();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  ({ setup, settings } = await native.install());
  manager = new setup.LocalSetupManager();
  seen = [];
  manager.on("status-changed", (status) => seen.push(status));
});
afterEach(() => {
  vi.useRealTimers();
  native.dispose();
});

const get = (key: string) => settings.SettingsService.get<unknown>(key);
const trace = () => seen.map((s) => [s.phase, Math.round(s.progress * 10) / 10]);

// One turn of the event loop that fake timers leave alone.
const tick = () => new Promise<void>((resolve) => setImmediate(resolve));

/** Waits until the status satisfies `test` (the run goes on through awaited commands). */
async function until(test: (status: LocalSetupStatus) => boolean, of = () => manager) {
  for (let i = 0; i < 200; i += 1) {
    if (test(of().getStatus())) return;
    await tick();
  }
  throw new Error(`status never came: ${JSON.stringify(manager.getStatus())}`);
}

/** A run whose speech model is on disk, held at the start of its language-model download. */
async function runHeldAtLanguageModel() {
  native.holdDownloads = true;
  native.files.add(`whisper:${MEDIUM}`);
  const run = manager.startLocalSetup();
  await until(() => native.held.length === 1);
  return { run };
}

describe("the resource check", () => {
  // memory GiB, free bytes, speech model on disk, requested -> chosen model or the kind of failure.
  const cases: [number, number, boolean, string, string][] = [
    [16, 10e9, false, GEMMA, GEMMA],
    [16, 7e9, false, GEMMA, GEMMA_SMALL],
    [16, 6_994_288_000, false, GEMMA, GEMMA_SMALL],
    [16, 6_994_287_999, false, GEMMA, "insufficient_disk"],
    [16, 3e9, false, GEMMA, "insufficient_disk"],
    // Without the speech download the default model fits in its own size and the margin.
    [16, 5_340_000_000 + 524_288_000, true, GEMMA, GEMMA],
    [8, 10e9, false, GEMMA, GEMMA_SMALL],
    // What the system reports of an 8 GiB or a 12 GiB machine.
    [7.7, 10e9, false, GEMMA, GEMMA_SMALL],
    [11.6, 10e9, false, GEMMA, GEMMA],
    [7.4, 10e9, false, GEMMA, "insufficient_ram"],
    [4, 10e9, false, GEMMA, "insufficient_ram"],
    [8, 10e9, false, GEMMA_SMALL, GEMMA_SMALL],
  ];
  it.each(cases)("%s GiB, %s bytes free, speech model there %s: %s -> %s", async (...c) => {
    const [memory, free, speech, requested, expected] = c;
    native.memoryGB = memory;
    native.freeBytes = free;
    if (speech) native.files.add(`whisper:${MEDIUM}`);
    // The requested model's size counts even when it is on disk already.
    native.files.add(`llm:${GEMMA}`);
    const fit = await manager.pickLocalModel(requested);
    if (expected.startsWith("insufficient")) {
      expect(fit).toEqual({
        model: null,
        kind: expected,
        message:
          expected === "insufficient_disk"
            ? "Not enough free storage on this computer for the local AI model."
            : "Not enough memory on this computer for the local AI model.",
        availableDiskBytes: free,
      });
    } else {
      expect(fit).toEqual({
        model: expected,
        fallbackReason:
          expected === requested
            ? null
            : "Switching to a smaller AI model that fits this computer better.",
      });
    }
  });
});

describe("a setup run", () => {
  it("goes 5, 10-40, 45-90, 92, 96, 100 and configures the local provider, preset and speech model", async () => {
    const done = await manager.startLocalSetup();
    expect(done).toMatchObject({
      phase: "complete",
      progress: 100,
      message: "Local setup complete. Marglets is ready.",
      localModel: GEMMA,
      isRunning: false,
      resumable: false,
    });
    expect(trace()).toEqual([
      ["checking", 5],
      ["downloading_whisper", 10],
      ["downloading_whisper", 10],
      ["downloading_whisper", 25],
      ["downloading_whisper", 40],
      ["downloading_whisper", 40],
      ["downloading_whisper", 40],
      ["downloading_llm", 45],
      ["downloading_llm", 45],
      ["downloading_llm", 67.5],
      ["downloading_llm", 90],
      ["downloading_llm", 90],
      ["activating_local", 92],
      ["activating_local", 96],
      ["complete", 100],
    ]);
    expect(seen[0]!.message).toBe("Checking your computer for the recommended local setup…");
    expect(seen[1]!.message).toBe("Downloading Whisper Medium…");
    expect(seen.find((s) => s.phase === "downloading_llm")!.message).toBe(
      "Downloading Gemma 4 E4B (Q4_K_M)…",
    );
    expect(native.commandsCalled("models_download").map((c) => c.args)).toEqual([
      expect.objectContaining({ kind: "whisper", modelId: MEDIUM, requiredBytes: 1_500_000_000 }),
      expect.objectContaining({ kind: "llm", modelId: GEMMA, requiredBytes: 5_340_000_000 }),
    ]);

    // The warm-up through the web view's own fetch.
    expect(native.fetch).toHaveBeenCalledTimes(1);
    const [url, init] = native.fetch.mock.calls[0]!;
    expect(url).toBe(`${SERVER_URL}/chat/completions`);
    expect(init).toMatchObject({
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer local" },
    });
    expect(JSON.parse(init!.body as string)).toEqual({
      model: GEMMA,
      messages: [{ role: "user", content: "Reply with a single word." }],
      max_tokens: 1,
      temperature: 0,
      stream: false,
    });

    const providers = (await get("ai_providers")) as { id: string }[];
    const presets = (await get("ai_presets")) as { id: string }[];
    expect(providers).toEqual([
      {
        id: expect.stringMatching(/^provider-\d+-[0-9a-z]{1,8}$/),
        name: "Marglets Local AI",
        type: "local_llama",
        baseURL: "",
        apiKey: "",
        modelFile: GEMMA,
      },
    ]);
    expect(presets).toEqual([
      {
        id: expect.stringMatching(/^preset-\d+-[0-9a-z]{1,8}$/),
        name: "Gemma 4 E4B (Q4_K_M)",
        providerId: providers[0]!.id,
        modelId: GEMMA,
      },
    ]);
    expect(await get("active_polisher_preset_id")).toBe(presets[0]!.id);
    expect(await get("active_marglet_preset_id")).toBe(presets[0]!.id);
    expect(await get("audio_models")).toEqual([
      {
        id: "audio-model-whisper-small",
        name: "Whisper Medium (Local)",
        providerId: "audio-provider-whisper-local",
        modelId: MEDIUM,
        language: "auto",
      },
    ]);
    expect(await get("active_audio_model_id")).toBe("audio-model-whisper-small");

    // Again, with everything in place: no download, no second provider or preset, active again.
    await settings.SettingsService.set("active_polisher_preset_id", "other");
    seen.length = 0;
    expect((await manager.startLocalSetup()).phase).toBe("complete");
    expect(native.commandsCalled("models_download")).toHaveLength(2);
    expect(trace()).toEqual([
      ["checking", 5],
      ["checking", 5],
      ["activating_local", 92],
      ["activating_local", 96],
      ["complete", 100],
    ]);
    expect(await get("ai_providers")).toEqual(providers);
    expect(await get("ai_presets")).toEqual(presets);
    expect(await get("active_polisher_preset_id")).toBe(presets[0]!.id);
  });

  it("estimates the time left from the download's own pace", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    native.holdDownloads = true;
    // The status is read while the run goes on; its end is not what this test checks.
    void manager.startLocalSetup();
    await until(() => native.held.length === 1);
    const speech = native.held[0]!;
    speech.progress(100, 1000); // the sample
    expect(manager.getStatus()).toMatchObject({ progress: 13, etaSeconds: null });
    vi.setSystemTime(1_001_000);
    speech.progress(200, 1000); // 1 s: too early to tell
    expect(manager.getStatus()).toMatchObject({ etaSeconds: null, downloadedBytes: 200 });
    vi.setSystemTime(1_002_000);
    speech.progress(300, 1000); // 200 bytes in 2 s: 700 left at 100/s
    expect(manager.getStatus()).toMatchObject({
      progress: 19,
      etaSeconds: 7,
      downloadedBytes: 300,
      downloadTotalBytes: 1000,
    });
    speech.finish();
    await until(() => native.held.length === 1 && native.held[0]!.kind === "llm");
    // The language model's download takes a sample of its own.
    expect(manager.getStatus()).toMatchObject({
      progress: 45,
      etaSeconds: null,
      downloadedBytes: null,
    });
    vi.setSystemTime(1_010_000);
    native.held[0]!.progress(500, 1000);
    expect(manager.getStatus()).toMatchObject({ progress: 67.5, etaSeconds: null });
    native.held[0]!.finish();
    await until((s) => s.phase === "complete");
  });

  it("with 4 GiB fetches the speech model, points the audio model at it, then stops for memory", async () => {
    native.memoryGB = 4;
    native.freeBytes = 9e9;
    const status = await manager.startLocalSetup();
    expect(status).toMatchObject({
      phase: "error",
      progress: 0,
      message: "Not enough memory on this computer for the local AI model.",
      resourceError: "insufficient_ram",
      localModel: null,
      error: null,
      isRunning: false,
      resumable: false,
      availableDiskBytes: 9e9,
    });
    expect(native.commandsCalled("models_download").map((c) => c.args.kind)).toEqual(["whisper"]);
    expect(await get("active_audio_model_id")).toBe("audio-model-whisper-small");
    expect(((await get("audio_models")) as { modelId: string }[])[0]!.modelId).toBe(MEDIUM);
    expect(await get("ai_providers")).toBeNull();
  });

  it("with 7 GB free falls back to the smaller model and says so", async () => {
    native.freeBytes = 7e9;
    const status = await manager.startLocalSetup();
    expect(status).toMatchObject({ phase: "complete", localModel: GEMMA_SMALL });
    const fallback = seen.find((s) => s.fallbackReason !== null)!;
    expect(fallback.message).toBe(
      "Switching to a smaller AI model that fits this computer better.",
    );
    expect(await get("ai_presets")).toEqual([
      expect.objectContaining({ name: "Gemma 4 E2B (Q8_0, low-memory)", modelId: GEMMA_SMALL }),
    ]);
  });

  it("answers a second start during a run with the running status and starts nothing", async () => {
    native.holdDownloads = true;
    const first = manager.startLocalSetup();
    await until(() => native.held.length === 1);
    const second = await manager.startLocalSetup();
    expect(second).toMatchObject({ phase: "downloading_whisper", isRunning: true });
    expect(native.commandsCalled("models_download")).toHaveLength(1);
    native.held[0]!.finish();
    await until(() => native.held.length === 1 && native.held[0]!.kind === "llm");
    native.held[0]!.finish();
    expect((await first).phase).toBe("complete");
  });

  it("a failed download stops the server and leaves a resumable error with the native text", async () => {
    const { run } = await runHeldAtLanguageModel();
    native.held[0]!.progress(400, 1000);
    native.held[0]!.fail("Failed to download: HTTP 404 Not Found");
    expect(await run).toMatchObject({
      phase: "error",
      progress: 63,
      message: "Download didn't finish. Retry to continue.",
      resourceError: "download_failed",
      error: "Failed to download: HTTP 404 Not Found",
      isRunning: false,
      canCancel: false,
      resumable: true,
    });
    expect(native.commandsCalled("local_llm_stop")).toHaveLength(1);

    // Try again: the last requested model, from where the file stopped.
    native.holdDownloads = false;
    expect((await manager.retryLocalSetup()).phase).toBe("complete");
    expect(native.commandsCalled("models_download").at(-1)!.args.modelId).toBe(GEMMA);
  });

  it("a server that fails to start ends in an error that is not a download's", async () => {
    native.serverFails = "Local AI server failed to start";
    const status = await manager.startLocalSetup();
    expect(status).toMatchObject({
      phase: "error",
      progress: 92,
      message: "Local setup didn't finish. Retry to continue.",
      resourceError: "local_setup_failed",
      error: "Local AI server failed to start",
      resumable: true,
    });
  });
});

describe("the warm-up", () => {
  const signal = () => new AbortController().signal;

  it.each([
    ["boom", "Local AI warmup failed (500 Internal Server Error): boom"],
    ["", "Local AI warmup failed (500 Internal Server Error)"],
  ])("a 500 reply with body %j fails with its status and text", async (body, text) => {
    const fetch = vi.fn(
      async () => new Response(body, { status: 500, statusText: "Internal Server Error" }),
    );
    await expect(setup.warmLocalModel(SERVER_URL, GEMMA, signal(), fetch)).rejects.toThrow(
      new Error(text),
    );
  });

  it("gives up after 30 seconds, and a cancel is a cancellation", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const hanging = vi.fn(
      (_url: RequestInfo | URL, init?: RequestInit) =>
        new Promise<Response>((_, reject) =>
          init!.signal!.addEventListener("abort", () =>
            reject(new DOMException("aborted", "AbortError")),
          ),
        ),
    );
    const timedOut = setup.warmLocalModel(SERVER_URL, GEMMA, signal(), hanging);
    const checked = expect(timedOut).rejects.toThrow("Local AI warmup timed out after 30 seconds");
    await vi.advanceTimersByTimeAsync(29_999);
    expect(hanging).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await checked;

    const controller = new AbortController();
    const cancelled = setup.warmLocalModel(SERVER_URL, GEMMA, controller.signal, hanging);
    controller.abort();
    await expect(cancelled).rejects.toMatchObject({ name: "AbortError" });
  });

  it("a warm-up failure in a run is the local setup's, stops the server and keeps the progress", async () => {
    native.fetch.mockResolvedValueOnce(
      new Response("boom", { status: 500, statusText: "Internal Server Error" }),
    );
    const status = await manager.startLocalSetup();
    expect(status).toMatchObject({
      phase: "error",
      progress: 96,
      message: "Local setup didn't finish. Retry to continue.",
      resourceError: "local_setup_failed",
      error: "Local AI warmup failed (500 Internal Server Error): boom",
      resumable: true,
    });
    expect(native.commandsCalled("local_llm_stop")).toHaveLength(1);
  });
});

describe("failure classification", () => {
  it.each([
    [
      "Local AI warmup failed (500 Internal Server Error): boom",
      "activating_local",
      "local_setup_failed",
    ],
    ["Local AI warmup timed out after 30 seconds", "activating_local", "local_setup_failed"],
    [
      "Download stream error: Error in the HTTP/2 framing layer",
      "downloading_llm",
      "download_failed",
    ],
    [
      "Download failed: Connection timed out after 30000 milliseconds",
      "downloading_whisper",
      "download_failed",
    ],
    ["Connection timed out", "activating_local", "local_setup_failed"],
    ["Not enough RAM", "downloading_llm", "local_setup_failed"],
    ["out of memory", "activating_local", "local_setup_failed"],
    ["getaddrinfo ENOTFOUND huggingface.co", "downloading_llm", "offline"],
    ["TypeError: fetch failed", "activating_local", "offline"],
    ["Not enough disk space. Need at least 6 GB free.", "downloading_llm", "insufficient_disk"],
    ["Failed to download: HTTP 404 Not Found", "downloading_llm", "download_failed"],
    ["Failed to load the program", "activating_local", "local_setup_failed"],
  ] as const)("%j while %s -> %s", (text, phase, kind) => {
    expect(setup.classifySetupError(text, phase)).toBe(kind);
  });
});

describe("cancel and resume", () => {
  it("cancel during the language-model download pauses with the progress kept; retry continues", async () => {
    const { run } = await runHeldAtLanguageModel();
    const download = native.held[0]!;
    download.progress(300, 1000);
    const paused = await manager.cancel();
    expect(paused).toMatchObject({
      phase: "idle",
      progress: 58.5,
      message: "Setup paused. Continue when you're ready.",
      error: null,
      isRunning: false,
      canCancel: false,
      resumable: true,
      etaSeconds: null,
    });
    expect(native.commandsCalled("models_download_cancel").map((c) => c.args)).toEqual([
      { kind: "llm", modelId: GEMMA },
    ]);
    // The run ends as a cancellation and leaves the paused status as it is.
    await run;
    await tick();
    expect(manager.getStatus()).toMatchObject({ phase: "idle", progress: 58.5 });

    const again = manager.retryLocalSetup();
    await until(() => native.held.length === 1);
    expect(native.held[0]!.modelId).toBe(GEMMA);
    native.held[0]!.finish();
    expect((await again).phase).toBe("complete");
  });

  it("a download cancelled from elsewhere ends the run in an error rather than a frozen bar", async () => {
    const { run } = await runHeldAtLanguageModel();
    native.held[0]!.fail("Download cancelled");
    expect(await run).toMatchObject({
      phase: "error",
      resourceError: "download_failed",
      error: "Download cancelled",
      isRunning: false,
    });
  });

  it("a run the end of the program interrupted resumes at the next start", async () => {
    native.files.add(`whisper:${MEDIUM}`);
    await settings.SettingsService.set("onboarding_setup_state", {
      status: {
        ...setup.initialSetupStatus(),
        phase: "downloading_llm",
        progress: 60,
        isRunning: true,
        canCancel: true,
        localModel: GEMMA_SMALL,
      },
      lastRequestedLocalModel: GEMMA_SMALL,
    });
    native.holdDownloads = true;
    const fresh = new setup.LocalSetupManager();
    const statuses: LocalSetupStatus[] = [];
    fresh.on("status-changed", (s) => statuses.push(s));
    await Promise.all([fresh.initialize(), fresh.initialize()]);
    expect(statuses.slice(0, 2)).toEqual([
      expect.objectContaining({
        phase: "checking",
        progress: 60,
        message: "Resuming your local setup from the previous session…",
        isRunning: false,
        resumable: true,
        localModel: GEMMA_SMALL,
      }),
      expect.objectContaining({
        phase: "checking",
        progress: 5,
        message: "Resuming your local setup…",
        isRunning: true,
      }),
    ]);
    await until(
      () => native.held.length === 1,
      () => fresh,
    );
    expect(native.held[0]!.modelId).toBe(GEMMA_SMALL);
    native.held[0]!.finish();
    await until(
      (s) => s.phase === "complete",
      () => fresh,
    );
  });

  it.each([
    [
      "a finished setup",
      { phase: "complete", progress: 100 },
      { phase: "complete", progress: 100 },
    ],
    [
      "an unknown phase",
      { phase: "downloading", progress: 140, message: "x" },
      { phase: "idle", progress: 99, resumable: true, message: "Local setup ready to start." },
    ],
    [
      "a pause",
      { phase: "idle", progress: 37, resumable: true },
      { phase: "idle", progress: 37, resumable: true, isRunning: false },
    ],
  ])("%s is loaded without a run", async (_, stored, expected) => {
    await settings.SettingsService.set("onboarding_setup_state", {
      status: stored,
      lastRequestedLocalModel: GEMMA,
    });
    const fresh = new setup.LocalSetupManager();
    await fresh.initialize();
    expect(fresh.getStatus()).toMatchObject(expected);
    expect(native.commandsCalled("models_download")).toHaveLength(0);
  });
});

describe("persistence", () => {
  it("writes at once when not running or finished, else once per 250 ms", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    native.holdDownloads = true;
    const run = manager.startLocalSetup();
    await until(() => native.held.length === 1);
    // Every change so far was a running one: nothing written yet.
    expect(native.stateWrites).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(249);
    expect(native.stateWrites).toHaveLength(0);
    native.held[0]!.progress(100, 1000);
    await vi.advanceTimersByTimeAsync(1);
    await tick();
    // One write, of the state at the time it fired.
    expect(native.stateWrites).toEqual([
      {
        status: expect.objectContaining({ phase: "downloading_whisper", downloadedBytes: 100 }),
        lastRequestedLocalModel: GEMMA,
      },
    ]);
    native.held[0]!.progress(200, 1000);
    native.held[0]!.progress(300, 1000);
    await vi.advanceTimersByTimeAsync(250);
    await tick();
    expect(native.stateWrites).toHaveLength(2);
    native.held[0]!.progress(400, 1000);

    // A failure is written at once and the pending timer goes.
    native.held[0]!.fail("Download stream error: reset");
    await run;
    await tick();
    expect(native.stateWrites).toHaveLength(3);
    expect(native.stateWrites[2]).toMatchObject({ status: { phase: "error", isRunning: false } });
    await vi.advanceTimersByTimeAsync(1000);
    await tick();
    expect(native.stateWrites).toHaveLength(3);
  });

  it("a failed write is logged and changes nothing", async () => {
    native.refuseStateWrites = true;
    const status = await manager.startLocalSetup();
    await tick();
    expect(status.phase).toBe("complete");
    expect(errors).toHaveBeenCalledWith(
      "Failed to persist onboarding setup state:",
      expect.anything(),
    );
  });
});

describe("the layer's onboarding members", () => {
  it("report status changes once per callback, on their channel, until removed", async () => {
    const { onboarding } = window.electronAPI;
    const callback = vi.fn();
    onboarding.onStatus(callback);
    onboarding.onStatus(callback);
    expect((await onboarding.getLocalSetupStatus()).phase).toBe("idle");
    native.memoryGB = 2;
    await onboarding.startLocalSetup();
    const calls = callback.mock.calls.length;
    expect(calls).toBeGreaterThan(0);
    expect(callback.mock.calls.every(([event]) => event.channel === "onboarding:status")).toBe(
      true,
    );
    expect(callback.mock.calls.at(-1)![1]).toMatchObject({ resourceError: "insufficient_ram" });
    onboarding.offStatus(callback);
    await onboarding.retryLocalSetup();
    expect(callback).toHaveBeenCalledTimes(calls);
  });
});
