import fs from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TranscriptionEvent } from "./types";
import {
  CLOUD_KEY,
  flush,
  startNativeTranscription,
  type NativeTranscription,
} from "./testing/nativeTranscription";

const SEGMENTS = [
  { start: 0, end: 1.5, text: " hello world" },
  { start: 1.5, end: 2.25, text: " this is a test" },
];

let t: NativeTranscription;

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  t = await startNativeTranscription();
});
afterEach(async () => {
  const { setProviderTransport } = await import("../ai/providers/client");
  setProviderTransport();
  t.fake.dispose();
  vi.restoreAllMocks();
});

const finals = () => t.delivered.filter((event) => event.type !== "status");

/** Runs until the final event arrives (the scripted worker answers through `answer`). */
async function runToEnd(
  entryId: string,
  options: Parameters<NativeTranscription["transcriptionService"]["run"]>[2],
  answer?: (run: NativeTranscription["runs"][number]) => Record<string, unknown>,
  path = "ignored",
): Promise<TranscriptionEvent> {
  const before = finals().length;
  const runsBefore = t.runs.length;
  await t.transcriptionService.run(path, entryId, options);
  // The cloud client loads on first use, which takes a while.
  for (let i = 0; i < 1000 && finals().length === before; i += 1) {
    await flush(2);
    if (i > 50) await new Promise((resolve) => setTimeout(resolve, 5));
    if (answer && t.runs.length > runsBefore) {
      t.emit(answer(t.runs[runsBefore]!));
      answer = undefined;
    }
  }
  expect(finals().length).toBe(before + 1);
  return finals().at(-1)!;
}

describe("a successful run", () => {
  it("stores the take's segments, duration, size and the entry's raw text, then tells listeners", async () => {
    await t.useModel("local");
    const entryId = await t.newEntry();
    const take = await t.addTake(entryId, "take.wav", new Uint8Array(100));
    const event = await runToEnd(entryId, { fileId: take.fileId, persist: true }, (run) => ({
      type: "success",
      entryId: run.entryId,
      fileId: run.fileId,
      result: { text: "hello world this is a test", segments: SEGMENTS },
    }));

    expect(t.runs[0]).toEqual({
      entryId,
      fileKind: "entry",
      path: take.path,
      modelPath: "/models/ggml-small.bin",
      language: "auto",
      threads: 2,
      fileId: take.fileId,
    });
    expect(event).toEqual({
      type: "success",
      entryId,
      fileId: take.fileId,
      result: { text: "hello world this is a test", segments: SEGMENTS },
    });
    const row = await t.page.AudioFilesService.getAudioFileById(take.fileId);
    expect(row).toMatchObject({ durationSec: 2.25, sizeBytes: 100 });
    const segments = await t.page.AudioFilesService.getSegmentsForFile(take.fileId);
    expect(segments.map(({ start, end, text }) => ({ start, end, text }))).toEqual(SEGMENTS);
    expect((await t.page.EntriesService.getById(entryId))?.rawTextCache).toBe(
      "hello world  this is a test",
    );
    expect(t.reports.map(([name]) => name)).toEqual([
      "transcription_started",
      "transcription_completed",
    ]);
    expect(t.reports[1]![1]).toEqual({
      provider_type: "whisper_local",
      segment_count: 2,
      persisted: 1,
    });
  });

  it("moves a temporary recording into the entry as a new take", async () => {
    await t.useModel("local");
    const entryId = await t.newEntry();
    const temp = t.tempRecording();
    await runToEnd(
      entryId,
      {},
      (run) => ({
        type: "success",
        entryId: run.entryId,
        result: { text: "x", segments: [SEGMENTS[0]] },
      }),
      temp,
    );
    expect(t.runs[0]).toMatchObject({ fileKind: "temp", path: temp });
    expect(fs.existsSync(temp)).toBe(false);
    const takes = await t.page.AudioFilesService.getAudioFilesForEntry(entryId);
    expect(takes).toHaveLength(1);
    expect(takes[0]).toMatchObject({ durationSec: 1.5, sizeBytes: 44 });
    expect(fs.existsSync(t.dataPath(takes[0]!.path))).toBe(true);
  });

  it("a success for a run the page no longer tracks is delivered but not saved", async () => {
    const entryId = await t.newEntry();
    t.transcriptionService.onProgress(() => {});
    t.emit({ type: "success", entryId, result: { text: "late", segments: SEGMENTS } });
    await flush();
    expect(finals()).toEqual([
      { type: "success", entryId, result: { text: "late", segments: SEGMENTS } },
    ]);
    expect((await t.page.EntriesService.getById(entryId))?.rawTextCache).toBe("");
  });
});

describe("the failure table", () => {
  type Take = { fileId: string; file: string };
  interface Case {
    name: string;
    setup?: (entryId: string, take: Take) => Promise<void> | void;
    worker?: (run: { entryId: string; fileId?: string }) => Record<string, unknown>;
    options?: { preserveFile?: boolean };
    text: string | RegExp;
    stage: string | null;
    kept: boolean;
  }
  const success = (segments: unknown[]) => (run: { entryId: string; fileId?: string }) => ({
    type: "success",
    ...run,
    result: { text: "t", segments },
  });
  const cases: Case[] = [
    {
      name: "no audio models",
      setup: async () => t.useModel("local").then(() => setSetting("audio_models", [])),
      text: "No audio models configured. Please configure an audio model in settings.",
      stage: null,
      kept: true,
    },
    {
      name: "no usable active model",
      setup: async () => t.useModel("local").then(() => setSetting("audio_models", [null])),
      text: "No active audio model found.",
      stage: null,
      kept: true,
    },
    {
      name: "provider missing",
      setup: async () => t.useModel("local", { providerId: "gone" }),
      text: "Audio provider not found for model: Whisper Small",
      stage: null,
      kept: true,
    },
    {
      name: "local model file missing",
      setup: async () => {
        await t.useModel("local", { modelId: "" });
        t.fake.commands.set("models_resolve_whisper_path", () => null);
      },
      text: 'Model not found. Please download the model "ggml-small.bin" in Settings → Audio.',
      stage: null,
      kept: true,
    },
    {
      name: "cloud provider without key",
      setup: async () => {
        await t.useModel("cloud");
        await setSetting("audio_providers", [
          { id: "cloud", name: "Cloud", type: "openai_api", apiKey: "" },
        ]);
      },
      text: "API key not configured. Please add your API key in settings.",
      stage: "settings_load_failed",
      kept: true,
    },
    {
      name: "the take belongs to another entry",
      setup: async (_entryId, take) => {
        await t.useModel("local");
        const other = await t.newEntry();
        await t.page.AudioFilesService.updateAudioFile(take.fileId, { entryId: other });
      },
      text: "Failed to load audio settings",
      stage: "settings_load_failed",
      kept: true,
    },
    {
      name: "the worker is refused",
      setup: async () => {
        await t.useModel("local");
        t.fake.commands.set("transcribe_run", () => {
          throw new Error("Invalid file kind: x");
        });
      },
      text: "Failed to load audio settings",
      stage: "settings_load_failed",
      kept: true,
    },
    {
      name: "the cloud service fails and echoes the key",
      setup: async () => {
        await t.useModel("cloud");
        // eslint-disable-next-line react-hooks/rules-of-hooks -- a test helper, not a hook
        await useTransport(
          async () =>
            new Response(JSON.stringify({ error: { message: `bad request with ${CLOUD_KEY}` } }), {
              status: 500,
              headers: { "content-type": "application/json", "x-should-retry": "false" },
            }),
        );
      },
      text: /^Cloud transcription failed: 500 bad request with ••••••••$/,
      stage: "worker_error",
      kept: true,
    },
    {
      name: "the worker fails",
      setup: () => t.useModel("local"),
      worker: (run) => ({
        type: "error",
        ...run,
        error: "Whisper.cpp exited with exit status: 3: ",
      }),
      text: "Whisper.cpp exited with exit status: 3: ",
      stage: "worker_error",
      kept: true,
    },
    {
      name: "no segments (a dictated take goes)",
      setup: () => t.useModel("local"),
      worker: success([]),
      text: "Transcription produced no segments",
      stage: "missing_segments",
      kept: false,
    },
    {
      name: "no segments (an imported file stays)",
      setup: () => t.useModel("local"),
      worker: success([]),
      options: { preserveFile: true },
      text: "Transcription produced no segments",
      stage: "missing_segments",
      kept: true,
    },
    {
      name: "the audio is gone before saving",
      setup: () => t.useModel("local"),
      worker: (run) => {
        fs.rmSync(currentTake.file);
        return success(SEGMENTS)(run);
      },
      text: "Audio file missing after transcription",
      stage: "missing_audio",
      kept: true,
    },
    {
      name: "saving fails",
      setup: async () => {
        await t.useModel("local");
        // The first look finds the file; the save's own look fails.
        const stat = t.fake.commands.get("files_stat_entry_audio")!;
        let calls = 0;
        t.fake.commands.set("files_stat_entry_audio", (args) => {
          if (++calls === 2) throw new Error("Input/output error (os error 5)");
          return stat(args);
        });
      },
      worker: success(SEGMENTS),
      text: "Failed to save transcription",
      stage: "save_failed",
      kept: true,
    },
  ];

  let currentTake: Take;
  async function setSetting(key: string, value: unknown) {
    const { SettingsService } = await import("../settings");
    await SettingsService.set(key, value);
  }
  async function useTransport(fetch: (input: unknown, init?: RequestInit) => Promise<Response>) {
    const { setProviderTransport } = await import("../ai/providers/client");
    setProviderTransport(fetch);
  }

  it.each(cases)("$name", async (c) => {
    const entryId = await t.newEntry();
    currentTake = await t.addTake(entryId);
    await c.setup?.(entryId, currentTake);
    const event = await runToEnd(
      entryId,
      { fileId: currentTake.fileId, persist: true, ...c.options },
      c.worker,
    );

    expect(event.type).toBe("error");
    expect(event).toMatchObject({ entryId, fileId: currentTake.fileId });
    const text = (event as { error: string }).error;
    if (typeof c.text === "string") expect(text).toBe(c.text);
    else expect(text).toMatch(c.text);
    expect(text).not.toContain(CLOUD_KEY);

    const failures = t.reports.filter(([name]) => name === "transcription_failed");
    if (c.stage === null) {
      expect(failures).toEqual([]);
    } else {
      expect(failures).toHaveLength(1);
      expect(failures[0]![1].failure_stage).toBe(c.stage);
      // The provider's type goes with every stage but a failure to start.
      expect("provider_type" in failures[0]![1]).toBe(c.stage !== "settings_load_failed");
    }
    const row = await t.page.AudioFilesService.getAudioFileById(currentTake.fileId);
    if (c.name !== "the audio is gone before saving") {
      expect(fs.existsSync(currentTake.file)).toBe(c.kept);
    }
    expect(row !== undefined).toBe(c.kept);
  });

  it("a run without an entry id fails at once, for no entry", async () => {
    await t.transcriptionService.run("x", "");
    expect(finals()).toEqual([{ type: "error", error: "Missing entry ID for transcription" }]);
    expect(t.reports).toEqual([]);
  });
});

describe("runs of one entry", () => {
  it("wait for each other; each waiter counts only its own take's outcome", async () => {
    await t.useModel("local");
    const entryId = await t.newEntry();
    const imported = await t.addTake(entryId, "imported.wav");
    const dictated = await t.addTake(entryId, "dictated.wav");
    const { waitForTranscription } = await import("./wait");
    const texts: string[] = [];
    t.transcriptionService.onProgress((_channel, event) => {
      if (event.type === "success" && event.fileId === dictated.fileId) {
        texts.push(event.result.text);
      }
    });

    const importDone = waitForTranscription(entryId, imported.fileId);
    await t.transcriptionService.run("x", entryId, {
      fileId: imported.fileId,
      persist: true,
      preserveFile: true,
    });
    let dictationDone = false;
    // A failed wait leaves dictationDone false, which the test checks.
    void waitForTranscription(entryId, dictated.fileId).then(() => (dictationDone = true));
    await t.transcriptionService.run("x", entryId, { fileId: dictated.fileId, persist: true });
    await flush();
    // The dictation's run starts only after the import's final event.
    expect(t.runs.map((run) => run.fileId)).toEqual([imported.fileId]);

    t.emit({
      type: "success",
      entryId,
      fileId: imported.fileId,
      result: { text: "imported text", segments: [SEGMENTS[0]] },
    });
    await importDone;
    await flush();
    expect(dictationDone).toBe(false);
    expect(t.runs.map((run) => run.fileId)).toEqual([imported.fileId, dictated.fileId]);

    t.emit({
      type: "success",
      entryId,
      fileId: dictated.fileId,
      result: { text: "dictated text", segments: [SEGMENTS[1]] },
    });
    await flush();
    expect(dictationDone).toBe(true);
    expect(texts).toEqual(["dictated text"]);
    expect(await t.page.AudioFilesService.getSegmentsForFile(dictated.fileId)).toHaveLength(1);
  });
});

describe("a run whose final event never comes", () => {
  it("ends as timed out after the bound of the other waits; the next run goes on, and a late result is still saved", async () => {
    await t.useModel("local");
    const entryId = await t.newEntry();
    const stuck = await t.addTake(entryId, "stuck.wav");
    const next = await t.addTake(entryId, "next.wav");
    const { TRANSCRIPTION_WAIT_MS } = await import("./wait");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      await t.transcriptionService.run("x", entryId, { fileId: stuck.fileId, persist: true });
      await t.transcriptionService.run("x", entryId, { fileId: next.fileId, persist: true });
      await flush();
      expect(t.runs.map((run) => run.fileId)).toEqual([stuck.fileId]);

      vi.advanceTimersByTime(TRANSCRIPTION_WAIT_MS - 1);
      await flush();
      expect(finals()).toEqual([]);
      vi.advanceTimersByTime(1);
      await flush();
      expect(finals()).toEqual([
        { type: "error", entryId, fileId: stuck.fileId, error: "Transcription timed out" },
      ]);
      expect(t.runs.map((run) => run.fileId)).toEqual([stuck.fileId, next.fileId]);

      t.emit({
        type: "success",
        entryId,
        fileId: stuck.fileId,
        result: { text: "late text", segments: [SEGMENTS[0]] },
      });
      await flush();
      expect(finals().at(-1)).toMatchObject({ type: "success", fileId: stuck.fileId });
      expect(await t.page.AudioFilesService.getSegmentsForFile(stuck.fileId)).toHaveLength(1);

      t.emit({
        type: "success",
        entryId,
        fileId: next.fileId,
        result: { text: "next text", segments: [SEGMENTS[1]] },
      });
      await flush();
      expect(finals().at(-1)).toMatchObject({ type: "success", fileId: next.fileId });
      expect(await t.page.AudioFilesService.getSegmentsForFile(next.fileId)).toHaveLength(1);
      // Settled runs leave no timer behind to fail them later.
      vi.advanceTimersByTime(TRANSCRIPTION_WAIT_MS);
      await flush();
      expect(finals()).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("cloud transcription", () => {
  async function captureUploads(reply: unknown) {
    const { setProviderTransport } = await import("../ai/providers/client");
    const uploads: { url: string; form: FormData; file: File }[] = [];
    setProviderTransport(async (input, init) => {
      // The client first probes its fetch with a "data:" address.
      const url = input instanceof URL ? input.href : (input as string);
      if (url.startsWith("data:")) return new Response("");
      const form = init?.body as FormData;
      uploads.push({ url, form, file: form.get("file") as File });
      return new Response(JSON.stringify(reply), {
        headers: { "content-type": "application/json" },
      });
    });
    return uploads;
  }

  it("uploads what the service takes unconverted, converts the rest, and sends no language for auto", async () => {
    await t.useModel("cloud");
    const uploads = await captureUploads({ text: " hello from the cloud" });
    const entryId = await t.newEntry();
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const mp3 = await t.addTake(entryId, "Talk.MP3", bytes);
    const flac = await t.addTake(entryId, "notes.flac", bytes);

    const first = await runToEnd(entryId, { fileId: mp3.fileId, persist: true });
    const second = await runToEnd(entryId, { fileId: flac.fileId, persist: true });

    expect(first.type).toBe("success");
    expect(second.type).toBe("success");
    expect(uploads[0]!.url).toBe("http://127.0.0.1:9/v1/audio/transcriptions");
    expect(uploads[0]!.file.name).toBe("Talk.MP3");
    expect(uploads[0]!.file.type).toBe("audio/mpeg");
    expect(new Uint8Array(await uploads[0]!.file.arrayBuffer())).toEqual(bytes);
    expect(uploads[0]!.form.get("model")).toBe("whisper-1");
    expect(uploads[0]!.form.get("response_format")).toBe("verbose_json");
    expect(uploads[0]!.form.has("language")).toBe(false);
    expect(uploads[1]!.file.name).toMatch(/^marglets-convert-.*\.wav$/);
    expect(uploads[1]!.file.type).toBe("audio/wav");
    // The conversion is removed afterwards.
    expect(fs.readdirSync(t.fake.dir).filter((n) => n.startsWith("marglets-convert-"))).toEqual([]);
    const statuses = t.delivered.filter((e) => e.type === "status").map((e) => e.message);
    expect(statuses).toEqual(["transcribing", "transcribing", "converting"]);

    // No segments in the reply: one from 0 to 0 with its text, and a duration of 0.
    const segments = await t.page.AudioFilesService.getSegmentsForFile(mp3.fileId);
    expect(segments.map(({ start, end, text }) => ({ start, end, text }))).toEqual([
      { start: 0, end: 0, text: " hello from the cloud" },
    ]);
    expect((await t.page.AudioFilesService.getAudioFileById(mp3.fileId))?.durationSec).toBe(0);
  });

  it("sends a model's language and keeps the reply's segments", async () => {
    await t.useModel("cloud", { language: "de", modelId: "whisper-large" });
    const uploads = await captureUploads({
      text: "hallo",
      segments: [{ start: 0.5, end: 1, text: "hallo" }, { text: "welt" }],
    });
    const entryId = await t.newEntry();
    const take = await t.addTake(entryId, "take.wav");
    const event = await runToEnd(entryId, { fileId: take.fileId, persist: true });
    expect(uploads[0]!.form.get("language")).toBe("de");
    expect(uploads[0]!.form.get("model")).toBe("whisper-large");
    expect(event).toMatchObject({
      type: "success",
      result: {
        text: "hallo",
        segments: [
          { start: 0.5, end: 1, text: "hallo" },
          { start: 0, end: 0, text: "welt" },
        ],
      },
    });
  });
});
