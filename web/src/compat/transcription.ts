// The transcription namespace: the orchestration's run and its progress listeners.
import { transcriptionService } from "../transcription/service";
import type { TranscriptionApi } from "../transcription/types";

export * from "../transcription/types";

export function createTranscriptionApi(): TranscriptionApi {
  return {
    run: (filePath, entryId, options) => transcriptionService.run(filePath, entryId, options),
    onProgress: (listener) => transcriptionService.onProgress(listener),
    offProgress: (listener) => transcriptionService.offProgress(listener),
  };
}
