// A transcription at an OpenAI-compatible speech service: one multipart upload of the take.
import { createApiClient } from "../ai/providers/client";
import { invoke, isPlacedBytes } from "../bridge";
import { placedFile } from "../http/placedFile";
import { reportError } from "../ui/reportError";
import type { TranscriptionResult, TranscriptSegment } from "./types";
import { redactSecrets, type AudioModel, type AudioProvider } from "../settings";
import { MissingApiKeyError, type TrackingRecord } from "./failures";

export const DEFAULT_CLOUD_MODEL = "whisper-1";
export const DEFAULT_UPLOAD_NAME = "audio.wav";
/** What a service takes as it is; anything else is converted to WAV first. */
export const UNCONVERTED_EXTENSIONS = [".wav", ".mp3", ".m4a", ".webm", ".ogg"];

const MIME_TYPES: Readonly<Record<string, string>> = {
  ".wav": "audio/wav",
  ".mp3": "audio/mpeg",
  ".m4a": "audio/mp4",
  ".aac": "audio/aac",
  ".ogg": "audio/ogg",
  ".flac": "audio/flac",
  ".webm": "audio/webm",
};

const KEEP = { keepBytes: true };

const lastComponent = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** From the last "." of the last "/"-separated component, lower-cased; "" without a dot. */
export function audioExtension(path: string): string {
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot).toLowerCase();
}

export const mimeTypeFor = (path: string) => MIME_TYPES[audioExtension(path)] ?? "audio/wav";

interface VerboseReply {
  text?: string;
  segments?: { start?: number; end?: number; text?: string }[];
}

export function segmentsOf(reply: VerboseReply): TranscriptSegment[] {
  if (Array.isArray(reply.segments)) {
    return reply.segments.map((segment) => ({
      start: segment?.start ?? 0,
      end: segment?.end ?? 0,
      text: segment?.text ?? "",
    }));
  }
  return [{ start: 0, end: 0, text: reply.text ?? "" }];
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export interface CloudRun {
  entryId: string;
  record: TrackingRecord;
  provider: AudioProvider;
  model: AudioModel;
  status(message: "transcribing" | "converting"): void;
  succeed(result: TranscriptionResult): Promise<void>;
  fail(text: string): void;
}

/**
 * Runs the upload. A failure to start (no key, a failed conversion) is thrown to the caller; a
 * failure of the reading or the request ends the run as an error.
 */
export async function transcribeInCloud(run: CloudRun): Promise<void> {
  const { record, provider, model } = run;
  const apiKey = provider.apiKey?.trim() ?? "";
  if (apiKey === "") throw new MissingApiKeyError();
  run.status("transcribing");

  let path = record.filePath;
  let converted: string | undefined;
  if (!UNCONVERTED_EXTENSIONS.includes(audioExtension(path))) {
    run.status("converting");
    converted = await invoke("transcribe_convert_to_wav", {
      fileKind: record.isTempFile ? "temp" : "entry",
      path,
    });
    path = converted;
  }
  let result: TranscriptionResult;
  try {
    // The take stays with the shell: the upload names its bytes rather than carrying them.
    const placed =
      converted !== undefined || record.isTempFile
        ? await invoke("files_read_temp_audio", { filePath: path }, undefined, KEEP)
        : await invoke("files_read_entry_audio", { audioPath: path }, undefined, KEEP);
    const name = lastComponent(path) || DEFAULT_UPLOAD_NAME;
    const file = isPlacedBytes(placed)
      ? placedFile(placed, name, mimeTypeFor(name))
      : new File([new Uint8Array(placed)], name, { type: mimeTypeFor(name) });
    const client = await createApiClient(provider.baseURL, apiKey);
    const language = model.language;
    const reply = (await client.audio.transcriptions.create({
      file,
      model: model.modelId || DEFAULT_CLOUD_MODEL,
      ...(language && language !== "auto" ? { language } : {}),
      response_format: "verbose_json",
    })) as VerboseReply;
    result = { text: reply.text ?? "", segments: segmentsOf(reply) };
  } catch (error) {
    // A service may echo the request, key included; the key this run read is masked here, where
    // it is known in clear.
    return run.fail(redactSecrets(`Cloud transcription failed: ${messageOf(error)}`, [{ apiKey }]));
  } finally {
    if (converted !== undefined) {
      invoke("transcribe_cleanup_temp", { path: converted }).catch((error: unknown) =>
        reportError("Failed to remove a converted audio file", error),
      );
    }
  }
  await run.succeed(result);
}
