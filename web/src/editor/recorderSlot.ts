import type { AnyExtension, Editor } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";
import { NodeSelection } from "@tiptap/pm/state";
import { AudioRecorder, RECORDER_NODE, type InlineRecordingCallbacks } from "../inline-recorder";

// Where the inline recorder joins the editor.

export type { InlineRecordingCallbacks };

const BUSY_STATUSES = new Set(["recording", "transcribing", "polishing"]);

/** The recorder extension for the editor's extension list; the host callbacks are read once, when the editor is created. */
export function audioRecorderExtension(
  inlineRecording: InlineRecordingCallbacks | undefined,
): AnyExtension | null {
  return AudioRecorder.configure(inlineRecording ?? {});
}

/** Whether the editor can start an inline recording at all. */
export function canStartInlineRecording(editor: Editor): boolean {
  return Boolean(editor.schema.nodes[RECORDER_NODE]);
}

export function startInlineRecording(editor: Editor): boolean {
  return canStartInlineRecording(editor) && editor.commands.startInlineRecording();
}

/** True while a recording of this editor runs, a recorder block is selected, or any block is still working. */
export function isRecorderBusy(editor: Editor, state: EditorState = editor.state): boolean {
  if (editor.storage.audioRecorder?.isRecording) return true;
  if (!state.schema.nodes[RECORDER_NODE]) return false;
  const { selection } = state;
  if (selection instanceof NodeSelection && selection.node.type.name === RECORDER_NODE) return true;
  let busy = false;
  state.doc.descendants((node) => {
    if (busy) return false;
    if (node.type.name === RECORDER_NODE && BUSY_STATUSES.has(String(node.attrs.status)))
      busy = true;
    return !node.isTextblock;
  });
  return busy;
}
