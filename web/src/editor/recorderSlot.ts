import type { AnyExtension, Editor } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";
import { NodeSelection } from "@tiptap/pm/state";

// The inline recorder plugs in here. Until it exists, nothing is inserted and nothing is busy.

/** Host callbacks of the inline recorder; the recorder extension defines their shapes. */
export type InlineRecordingCallbacks = Record<string, unknown>;

const RECORDER_NODE = "audioRecorder";
const BUSY_STATUSES = new Set(["recording", "transcribing", "polishing"]);

/** The recorder extension for the editor's extension list; the host callbacks are read once, when the editor is created. */
export function audioRecorderExtension(
  inlineRecording: InlineRecordingCallbacks | undefined,
): AnyExtension | null {
  void inlineRecording;
  return null;
}

/** Whether the editor can start an inline recording at all. */
export function canStartInlineRecording(editor: Editor): boolean {
  return typeof (editor.commands as Record<string, unknown>).startInlineRecording === "function";
}

export function startInlineRecording(editor: Editor): boolean {
  const commands = editor.commands as unknown as Record<string, (() => boolean) | undefined>;
  return commands.startInlineRecording?.() ?? false;
}

/** True while a recording of this editor runs, a recorder block is selected, or any block is still working. */
export function isRecorderBusy(editor: Editor, state: EditorState = editor.state): boolean {
  const storage = (
    editor.storage as unknown as Record<string, { isRecording?: boolean } | undefined>
  )[RECORDER_NODE];
  if (storage?.isRecording) return true;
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
