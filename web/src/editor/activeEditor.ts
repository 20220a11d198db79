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
