export { encodeWav, generateUniqueAudioFilename, makeTakeName } from "./wav";
export { TARGET_SAMPLE_RATE, type RecordingResult } from "./decode";
export { RECORDING_LEVEL_EVENT, type RecordingLevelDetail } from "./levelMeter";
export { useRecorder, type Recorder, type StopRecordingOptions } from "./useRecorder";
export {
  DICTATION_TIMEOUT_MS,
  useDictation,
  type DictationHandlers,
  type DictationResult,
} from "./useDictation";
export {
  IMPORT_EXTENSIONS,
  importExtension,
  importFile,
  stageRecording,
  type ImportFileResult,
  type SavedRecording,
  type StagedRecording,
} from "./takeFiles";
