import type { Editor } from "@tiptap/core";
import type { Selection } from "@tiptap/pm/state";

export type RecorderStatus = "recording" | "transcribing" | "polishing" | "error";

export interface RecordingGateAnswer {
  allowed: boolean;
  /** Why not, when refused. */
  message?: string;
}

export interface RecordingHostArgs {
  editor: Editor;
  selection: Selection;
  recordingId: string;
}

/** What the host does for the recorder block; the entry page supplies all of them. */
export interface InlineRecordingCallbacks {
  /** The permission gate. */
  onBeforeRecording?(): Promise<RecordingGateAnswer>;
  onStartRecording?(args: RecordingHostArgs): void | Promise<void>;
  /** Resolves once the recording is transcribed. */
  onStopRecording?(args: RecordingHostArgs): Promise<{ transcript: string }> | void;
  onCancelRecording?(args: RecordingHostArgs): void;
  onPolishText?(args: { editor: Editor; transcript: string; recordingId: string }): Promise<string>;
  onError?(message: string): void;
}
