// The shapes of a transcription run and of the events it sends on "transcription:progress".

export const TRANSCRIPTION_CHANNEL = "transcription:progress";

export interface TranscriptSegment {
  start: number;
  end: number;
  text: string;
}

export interface TranscriptionResult {
  text: string;
  segments: TranscriptSegment[];
}

/** Events of one run; `fileId` names the take when the run is on a stored take. */
export type TranscriptionEvent =
  | {
      type: "status";
      entryId?: string;
      fileId?: string;
      message: "transcribing" | "converting";
      progress?: number;
    }
  | { type: "success"; entryId?: string; fileId?: string; result: TranscriptionResult }
  | { type: "error"; entryId?: string; fileId?: string; error: string };

export interface TranscriptionRunOptions {
  fileId?: string;
  persist?: boolean;
  preserveFile?: boolean;
}

export type TranscriptionListener = (
  event: { channel: typeof TRANSCRIPTION_CHANNEL },
  payload: TranscriptionEvent,
) => void;

export interface TranscriptionApi {
  /** Returns once the run has started; its outcome reaches the listeners. */
  run(filePath: string, entryId: string, options?: TranscriptionRunOptions): Promise<void>;
  onProgress(listener: TranscriptionListener): void;
  offProgress(listener: TranscriptionListener): void;
}
