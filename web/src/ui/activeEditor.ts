// The note editor on screen, for what acts on it from outside (the inline recorder, the entry page).
// In the kit because the editor and the recorder both need it, and the editor hosts the recorder.
import type { Editor } from "@tiptap/core";

let activeEditor: Editor | null = null;

/** The note editor that is mounted, or null. */
export function getActivePolishedEditor(): Editor | null {
  return activeEditor;
}

export function setActivePolishedEditor(editor: Editor): void {
  activeEditor = editor;
}

/** Clears the reference only while it still points at this editor; a newer one may have taken over. */
export function releaseActivePolishedEditor(editor: Editor): void {
  if (activeEditor === editor) activeEditor = null;
}
