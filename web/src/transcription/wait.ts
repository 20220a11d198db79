// Waiting for the final event of one run.
import type { TranscriptionListener } from "./types";
import { TRANSCRIPTION_WAIT_MS, transcriptionService } from "./service";

export { TRANSCRIPTION_WAIT_MS };

/**
 * Resolves on the entry's success event and rejects on its error event or after the time-out. With
 * a `fileId`, only that take's events count, so an earlier run of the entry never answers for it.
 */
export function waitForTranscription(entryId: string, fileId?: string): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const listener: TranscriptionListener = (_channel, event) => {
      if (event.entryId !== entryId) return;
      if (fileId !== undefined && event.fileId !== fileId) return;
      if (event.type !== "success" && event.type !== "error") return;
      clearTimeout(timer);
      transcriptionService.offProgress(listener);
      if (event.type === "success") resolve();
      else reject(new Error("Transcription failed"));
    };
    transcriptionService.onProgress(listener);
    timer = setTimeout(() => {
      transcriptionService.offProgress(listener);
      reject(new Error("Transcription timed out"));
    }, TRANSCRIPTION_WAIT_MS);
  });
}
