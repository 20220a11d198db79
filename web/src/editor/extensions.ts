import type { AnyExtension } from "@tiptap/core";
import Highlight from "@tiptap/extension-highlight";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { Placeholder } from "@tiptap/extensions";
import StarterKit from "@tiptap/starter-kit";
import { LeanSchema } from "./extensions/leanSchema";
import { RepolishPending } from "./extensions/repolishPending";
import { SlashCommand } from "./extensions/slashCommand";
import { audioRecorderExtension, type InlineRecordingCallbacks } from "./recorderSlot";

export const EDITOR_PLACEHOLDER = "Press Ctrl+J to record or start writing...";

/** The note editor's extensions, in the order their keymaps and plugins take precedence. */
export function buildEditorExtensions(
  options: { inlineRecording?: InlineRecordingCallbacks } = {},
): AnyExtension[] {
  const recorder = audioRecorderExtension(options.inlineRecording);
  return [
    // The kit's own link is the only one; a click on it never opens it.
    StarterKit.configure({ link: { openOnClick: false } }),
    Highlight.configure({ multicolor: false }),
    Placeholder.configure({ placeholder: EDITOR_PLACEHOLDER, showOnlyWhenEditable: true }),
    TaskList,
    TaskItem.configure({ nested: true }),
    ...(recorder ? [recorder] : []),
    SlashCommand,
    RepolishPending,
    LeanSchema,
  ];
}
