export {
  AudioRecorder,
  DISCARD_CONFIRM_AFTER_MS,
  RECORDER_NODE,
  RECORDER_TEXTS,
  findRecorderBlock,
  makeRecordingId,
  type AudioRecorderStorage,
  type RecordingStatusOptions,
} from "./extension";
export { InlineRecorderView, formatRecordingTimer } from "./InlineRecorderView";
export { RecordingLevelMeter } from "./RecordingLevelMeter";
export {
  INLINE_RECORDING_TEXTS,
  INLINE_RECORDING_TOAST_ID,
  useInlineRecording,
  type InlineRecording,
  type LeftRecordingNotes,
  type MicPermissionDialogState,
} from "./useInlineRecording";
export type {
  InlineRecordingCallbacks,
  RecorderStatus,
  RecordingGateAnswer,
  RecordingHostArgs,
} from "./types";
