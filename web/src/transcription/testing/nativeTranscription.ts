// Test support: the native side of a transcription over the fake database, with real files in the
// fake's folder, a scripted `transcribe_run` whose events the test sends, and the settings of a local
// and a cloud speech model.
import fs from "node:fs";
import path from "node:path";
import { vi } from "vitest";
import { NativeEvents } from "../../compat/testing/nativeEvents";
import { installEntryFileCommands } from "../../data/testing/entryFiles";
import { FakeNative } from "../../data/testing/fakeNative";
import { loadPage } from "../../data/testing/page";
import type { TranscriptionEvent } from "../types";

export const LOCAL_PROVIDER = { id: "local", name: "Local", type: "whisper_local", threads: 2 };
export const LOCAL_MODEL = {
  id: "small",
  name: "Whisper Small",
  providerId: "local",
  modelId: "ggml-small.bin",
  language: "auto",
};
// Shaped like no known token, so only the key itself can mask it.
export const CLOUD_KEY = "cloudkey.0123456789";
export const CLOUD_PROVIDER = {
  id: "cloud",
  name: "Cloud",
  type: "openai_api",
  baseURL: "http://127.0.0.1:9/v1",
  apiKey: CLOUD_KEY,
};
export const CLOUD_MODEL = {
  id: "cloud-model",
  name: "Cloud Whisper",
  providerId: "cloud",
  modelId: "",
  language: "auto",
};

export interface RunCall {
  entryId: string;
  fileId?: string;
  path: string;
  fileKind: string;
  modelPath: string;
  language: string | null;
  threads: number;
}

/** A fresh page (modules, database) over a fake native side. */
export async function startNativeTranscription() {
  const fake = new FakeNative().sealSecrets();
  fake.install();
  const events = new NativeEvents();
  window.__MARGLETS_IPC__!.listen = events.listen;
  const entryDir = (entryId: string) => path.join(fake.dir, "entries", entryId);
  const inData = (relative: string) => path.join(fake.dir, relative);
  const runs: RunCall[] = [];
  const cmd = fake.commands;

  installEntryFileCommands(fake);
  cmd.set("files_delete_entry_audio", ({ audioPath }) => {
    const file = inData(String(audioPath));
    const there = fs.existsSync(file);
    fs.rmSync(file, { force: true });
    return there;
  });
  cmd.set("files_temp_audio_exists", ({ filePath }) => fs.existsSync(String(filePath)));
  cmd.set("files_delete_temp_audio", ({ filePath }) => {
    const there = fs.existsSync(String(filePath));
    fs.rmSync(String(filePath), { force: true });
    return there;
  });
  cmd.set("files_read_entry_audio", ({ audioPath }) => [
    ...fs.readFileSync(inData(String(audioPath))),
  ]);
  cmd.set("files_read_temp_audio", ({ filePath }) => [...fs.readFileSync(String(filePath))]);
  cmd.set("transcribe_convert_to_wav", ({ path: input }) => {
    const output = path.join(fake.dir, `marglets-convert-${runs.length}.wav`);
    fs.copyFileSync(inData(String(input)), output);
    return output;
  });
  cmd.set("transcribe_cleanup_temp", ({ path: file }) => {
    fs.rmSync(String(file), { force: true });
    return null;
  });
  cmd.set("models_resolve_whisper_path", ({ modelId }) => `/models/${String(modelId)}`);
  cmd.set("transcribe_run", (args) => {
    runs.push(args as unknown as RunCall);
    return null;
  });

  vi.spyOn(console, "log").mockImplementation(() => {});
  const page = await loadPage();
  await page.initDatabase();
  const { transcriptionService } = await import("../service");
  const { telemetryService } = await import("../../telemetry");
  const { SettingsService } = await import("../../settings");
  const reports: [string, Record<string, unknown>][] = [];
  vi.spyOn(telemetryService, "track").mockImplementation(async (name, props) => {
    reports.push([name, { ...props }]);
    return true;
  });

  /** Everything delivered on "transcription:progress". */
  const delivered: TranscriptionEvent[] = [];
  transcriptionService.onProgress((_channel, event) => delivered.push(event));

  return {
    fake,
    page,
    events,
    runs,
    reports,
    delivered,
    transcriptionService,
    dataPath: inData,
    /** The worker's events for a run. */
    emit: (event: Record<string, unknown>) => events.emit("transcription:worker", event),
    async useModel(kind: "local" | "cloud", over: Record<string, unknown> = {}) {
      const [provider, model] =
        kind === "local" ? [LOCAL_PROVIDER, LOCAL_MODEL] : [CLOUD_PROVIDER, CLOUD_MODEL];
      await SettingsService.set("audio_providers", [{ ...provider }]);
      await SettingsService.set("audio_models", [{ ...model, ...over }]);
      await SettingsService.set("active_audio_model_id", model.id);
    },
    async newEntry(fields: Record<string, unknown> = {}) {
      const entry = await page.EntriesService.create({
        id: crypto.randomUUID(),
        title: "T",
        ...fields,
      });
      return entry.id;
    },
    /** A take stored in the entry's folder with its row. */
    async addTake(entryId: string, name = "take.wav", bytes: Uint8Array = new Uint8Array(64)) {
      const relative = `./entries/${entryId}/${name}`;
      fs.mkdirSync(entryDir(entryId), { recursive: true });
      fs.writeFileSync(inData(relative), bytes);
      const row = await page.AudioFilesService.addAudioFile(entryId, {
        path: relative,
        createdAt: new Date().toISOString(),
        durationSec: 0,
        sizeBytes: bytes.length,
        isDeleted: false,
      });
      return { fileId: row.id, path: relative, file: inData(relative) };
    },
    tempRecording(name = "marglets-recording-1.wav") {
      const file = path.join(fake.dir, name);
      fs.writeFileSync(file, Buffer.alloc(44, 1));
      return file;
    },
  };
}

export type NativeTranscription = Awaited<ReturnType<typeof startNativeTranscription>>;

/** Lets the run's awaits (database, commands) complete. */
export async function flush(times = 20) {
  for (let i = 0; i < times; i += 1) await new Promise<void>((resolve) => setImmediate(resolve));
}
