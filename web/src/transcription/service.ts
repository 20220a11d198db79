// The page side of a transcription: picks the speech model, runs it (the native worker or a cloud
// service), stores the transcript and tells every listener on "transcription:progress".
import { invoke } from "../bridge";
import { stageRecording } from "../capture/takeFiles";
import { fanOut, listenNativeEvent } from "../bridge/events";
import { AudioFilesService, assertValidEntryId } from "../data/services";
import { SETTINGS_KEYS, SettingsService, type AudioModel, type AudioProvider } from "../settings";
import { classifyTelemetryError, telemetryService } from "../telemetry";
import { reportError } from "../ui/reportError";
import { transcribeInCloud } from "./cloud";
import { claimTranscriptionRun } from "./runsOfThisPage";
import {
  MissingApiKeyError,
  TEXTS,
  modelMissingText,
  providerMissingText,
  type TrackingRecord,
} from "./failures";
import {
  TRANSCRIPTION_CHANNEL,
  type TranscriptionEvent,
  type TranscriptionListener,
  type TranscriptionResult,
  type TranscriptionRunOptions,
  type TranscriptSegment,
} from "./types";

export const WORKER_EVENT = "transcription:worker";
export const DEFAULT_LOCAL_MODEL_FILE = "ggml-small.bin";
export const DEFAULT_THREADS = 4;
/** How long anything waits for a run's final event. */
export const TRANSCRIPTION_WAIT_MS = 600_000;

/** The one run of an entry that may be active; later runs of the entry wait for its final event. */
interface ActiveRun {
  fileId?: string;
  record?: TrackingRecord;
  finish(): void;
  timer?: ReturnType<typeof setTimeout>;
}

type WorkerEvent = TranscriptionEvent & { result?: Partial<TranscriptionResult>; error?: string };

const listeners = new Set<TranscriptionListener>();
let subscribed = false;
const active = new Map<string, ActiveRun>();
// Per entry: runs whose final event did not come in time; a late outcome of one is still saved.
const overdue = new Map<string, ActiveRun[]>();
// Per entry: settles when the last run queued for it has delivered its final event.
const chains = new Map<string, Promise<void>>();

function deliver(event: TranscriptionEvent): void {
  fanOut(
    listeners,
    { channel: TRANSCRIPTION_CHANNEL },
    event,
    "[Transcription] A progress listener failed:",
  );
}

function report(name: string, props: Record<string, unknown>): void {
  void telemetryService.track(name, props); // never rejects: a failed send is a warning
}

function withFileId<T extends object>(event: T, fileId: string | undefined): T {
  return fileId === undefined ? event : { ...event, fileId };
}

function forgetOverdue(entryId: string, run: ActiveRun): void {
  const late = overdue.get(entryId);
  if (!late?.includes(run)) return;
  const rest = late.filter((other) => other !== run);
  if (rest.length > 0) overdue.set(entryId, rest);
  else overdue.delete(entryId);
}

/** Delivers the run's last event and lets the next run of the entry start. */
function finishRun(entryId: string, run: ActiveRun, event: TranscriptionEvent): void {
  clearTimeout(run.timer);
  if (active.get(entryId) === run) active.delete(entryId);
  else forgetOverdue(entryId, run);
  run.record = undefined;
  deliver(event);
  run.finish();
}

/** A run without its final event in time ends as failed, so later runs of the entry go on. */
function giveUp(entryId: string, run: ActiveRun): void {
  if (active.get(entryId) !== run) return;
  active.delete(entryId);
  overdue.set(entryId, [...(overdue.get(entryId) ?? []), run]);
  console.error(`[Transcription] No outcome for entry ${entryId} in time; later runs go on`);
  deliver(withFileId({ type: "error", entryId, error: TEXTS.timedOut }, run.fileId));
  run.finish();
}

function finishWithError(entryId: string, run: ActiveRun, error: string): void {
  finishRun(entryId, run, withFileId({ type: "error", entryId, error }, run.fileId));
}

function ensureSubscription(): void {
  if (subscribed) return;
  subscribed = true;
  listenNativeEvent<WorkerEvent>(WORKER_EVENT, (_channel, payload) => onWorkerEvent(payload));
}

function onWorkerEvent(event: WorkerEvent): void {
  if (!event || typeof event !== "object") return;
  const entryId = event.entryId;
  if (event.type === "success" && entryId && event.result) {
    successStep(entryId, event.fileId, toResult(event.result)).catch((error: unknown) =>
      reportError("Failed to finish a transcription", error),
    );
  } else if (event.type === "error" && entryId) {
    errorStep(entryId, event.fileId, event.error || TEXTS.unknown);
  } else {
    deliver(event);
  }
}

function toResult(result: Partial<TranscriptionResult>): TranscriptionResult {
  return {
    text: typeof result.text === "string" ? result.text : "",
    segments: Array.isArray(result.segments) ? result.segments : [],
  };
}

/** The entry's run the event is of (the worker echoes the take's id): the active one, else an overdue one. */
function runOf(entryId: string, fileId: string | undefined): ActiveRun | undefined {
  const run = active.get(entryId);
  if (run && run.fileId === fileId) return run;
  return overdue.get(entryId)?.find((late) => late.fileId === fileId);
}

async function audioExists(record: TrackingRecord): Promise<boolean> {
  if (record.isTempFile) {
    return invoke("files_temp_audio_exists", { filePath: record.filePath });
  }
  const stat = await invoke("files_stat_entry_audio", {
    audioPath: record.filePath,
  });
  return stat.exists === true;
}

/** Removes the audio of a run whose transcript came out empty; kept when the caller asked. */
async function cleanUp(record: TrackingRecord): Promise<void> {
  if (record.preserveFile) return;
  try {
    if (record.fileId !== undefined) {
      await AudioFilesService.deleteAudioFilePhysically(record.fileId);
    } else {
      await invoke("files_delete_temp_audio", { filePath: record.filePath });
    }
  } catch (error) {
    console.error("[Transcription] Cleanup failed:", error);
  }
}

async function save(entryId: string, record: TrackingRecord, segments: TranscriptSegment[]) {
  const duration = segments.length > 0 ? (segments[segments.length - 1]!.end ?? 0) : 0;
  const plain = segments.map(({ start, end, text }) => ({ start, end, text }));
  if (record.fileId !== undefined) {
    const stat = await invoke("files_stat_entry_audio", {
      audioPath: record.filePath,
    });
    await AudioFilesService.addSegments(record.fileId, plain);
    await AudioFilesService.updateAudioFile(record.fileId, {
      durationSec: duration,
      sizeBytes: stat.sizeBytes ?? 0,
    });
  } else {
    const { fileId } = await stageRecording(entryId, record.filePath, duration);
    await AudioFilesService.addSegments(fileId, plain);
  }
  await AudioFilesService.regenerateRawTextCache(entryId);
}

async function successStep(
  entryId: string,
  fileId: string | undefined,
  result: TranscriptionResult,
): Promise<void> {
  const success = withFileId({ type: "success" as const, entryId, result }, fileId);
  const run = runOf(entryId, fileId);
  const record = run?.record;
  if (!run || !record) {
    console.warn(
      `[Transcription] No active transcription tracking for entry ${entryId}; skipping save`,
    );
    if (run) finishRun(entryId, run, success);
    else deliver(success);
    return;
  }
  if (!record.persist) return finishRun(entryId, run, success);
  const provider_type = record.providerType || "unknown";
  const fail = (stage: string, text: string, extra: Record<string, unknown> = {}) => {
    report("transcription_failed", { failure_stage: stage, provider_type, ...extra });
    finishWithError(entryId, run, text);
  };
  if (result.segments.length === 0) {
    await cleanUp(record);
    return fail("missing_segments", TEXTS.noSegments);
  }
  try {
    if (!(await audioExists(record))) return fail("missing_audio", TEXTS.audioMissing);
    await save(entryId, record, result.segments);
  } catch (error) {
    // The take and its file stay: the audio is the user's, whatever became of its transcript.
    console.error("[Transcription] Failed to save transcription:", error);
    return fail("save_failed", TEXTS.saveFailed, { error_kind: classifyTelemetryError(error) });
  }
  report("transcription_completed", {
    provider_type,
    segment_count: result.segments.length,
    persisted: 1,
  });
  finishRun(entryId, run, success);
}

/** A failed run: its audio is kept, so nothing recorded is lost with the transcript. */
function errorStep(entryId: string, fileId: string | undefined, text: string): void {
  console.error(`[Transcription] Error for entry ${entryId}: ${text}`);
  const run = runOf(entryId, fileId);
  report("transcription_failed", {
    failure_stage: "worker_error",
    provider_type: run?.record?.providerType || "unknown",
    error_kind: classifyTelemetryError(text),
  });
  const event = withFileId({ type: "error" as const, entryId, error: text }, fileId);
  if (run) finishRun(entryId, run, event);
  else deliver(event);
}

async function readAudioSettings() {
  const [activeId, models, providers] = await Promise.all([
    SettingsService.get<string>(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID),
    SettingsService.get<AudioModel[]>(SETTINGS_KEYS.AUDIO_MODELS),
    SettingsService.get<AudioProvider[]>(SETTINGS_KEYS.AUDIO_PROVIDERS),
  ]);
  return { activeId, models, providers: Array.isArray(providers) ? providers : [] };
}

async function start(
  filePath: string,
  entryId: string,
  options: TranscriptionRunOptions,
  run: ActiveRun,
): Promise<void> {
  const persist = options.persist !== false;
  try {
    assertValidEntryId(entryId);
    let audioPath = filePath;
    const isTempFile = !options.fileId;
    if (options.fileId) {
      const row = await AudioFilesService.getAudioFileById(options.fileId);
      if (!row || row.entryId !== entryId) throw new Error(TEXTS.notOwned);
      audioPath = row.path;
    }
    const { activeId, models, providers } = await readAudioSettings();
    if (!Array.isArray(models) || models.length === 0) {
      return finishWithError(entryId, run, TEXTS.noModels);
    }
    const model = models.find((candidate) => candidate?.id === activeId) ?? models[0];
    if (!model) return finishWithError(entryId, run, TEXTS.noActiveModel);
    const provider = providers.find((candidate) => candidate?.id === model.providerId);
    if (!provider) return finishWithError(entryId, run, providerMissingText(model.name));

    const record: TrackingRecord = {
      filePath: audioPath,
      isTempFile,
      persist,
      preserveFile: options.preserveFile === true,
      providerType: provider.type,
    };
    if (options.fileId) record.fileId = options.fileId;
    run.record = record;
    report("transcription_started", { provider_type: provider.type, persisted: persist ? 1 : 0 });

    if (provider.type === "whisper_local") {
      const modelFile = model.modelId || DEFAULT_LOCAL_MODEL_FILE;
      const modelPath = await invoke("models_resolve_whisper_path", {
        modelId: modelFile,
        explicitPath: model.modelPath || null,
      });
      if (!modelPath) return finishWithError(entryId, run, modelMissingText(modelFile));
      await invoke("transcribe_run", {
        entryId,
        fileKind: isTempFile ? "temp" : "entry",
        path: audioPath,
        modelPath,
        language: model.language || null,
        threads: provider.threads ?? DEFAULT_THREADS,
        ...(options.fileId ? { fileId: options.fileId } : {}),
      });
      return;
    }
    await transcribeInCloud({
      entryId,
      record,
      provider,
      model,
      status: (message) => deliver(withFileId({ type: "status", entryId, message }, run.fileId)),
      succeed: (result) => successStep(entryId, run.fileId, result),
      fail: (text) => errorStep(entryId, run.fileId, text),
    });
  } catch (error) {
    console.error("Failed to start transcription:", error);
    const keyMissing = error instanceof MissingApiKeyError;
    report("transcription_failed", {
      failure_stage: "settings_load_failed",
      error_kind: classifyTelemetryError(error),
    });
    finishWithError(entryId, run, keyMissing ? TEXTS.apiKeyMissing : TEXTS.settingsFailed);
  }
}

/** Starts a run and returns at once; its outcome reaches the listeners. Runs of one entry go one at a time. */
function run(filePath: string, entryId: string, options: TranscriptionRunOptions = {}) {
  ensureSubscription();
  if (!entryId) {
    deliver({ type: "error", error: TEXTS.missingEntryId });
    return Promise.resolve();
  }
  claimTranscriptionRun(entryId);
  const previous = chains.get(entryId) ?? Promise.resolve();
  let finish!: () => void;
  const finished = new Promise<void>((resolve) => (finish = resolve));
  const chain = previous.then(() => finished);
  chains.set(entryId, chain);
  // Never rejects: the chain only waits for runs to finish.
  void chain.then(() => {
    if (chains.get(entryId) === chain) chains.delete(entryId);
  });
  const current: ActiveRun = { finish };
  if (options.fileId) current.fileId = options.fileId;
  previous
    .then(() => {
      active.set(entryId, current);
      current.timer = setTimeout(() => giveUp(entryId, current), TRANSCRIPTION_WAIT_MS);
      return start(filePath, entryId, options, current);
    })
    .catch((error: unknown) => reportError("Failed to start transcription", error));
  return Promise.resolve();
}

export const transcriptionService = {
  run,
  onProgress(listener: TranscriptionListener): void {
    ensureSubscription();
    listeners.add(listener);
  },
  offProgress(listener: TranscriptionListener): void {
    listeners.delete(listener);
  },
};
