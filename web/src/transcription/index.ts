// What the screens use: the hooks that import audio and follow transcriptions. The services of this
// folder are imported from their own files, below the screens.
export { useAudioImport, type QueueItem } from "./useAudioImport";
export {
  useBackgroundTranscriptionEvents,
  useTranscriptionEvents,
  type TranscriptionEventCallbacks,
} from "./useTranscriptionEvents";
