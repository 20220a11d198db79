export { PolishedEditor, applyRepolishReply, type PolishedEditorProps } from "./PolishedEditor";
export { EditorBubbleToolbar, type EditorBubbleToolbarProps } from "./EditorBubbleToolbar";
export { SlashCommandList, type SlashCommandListHandle } from "./SlashCommandList";
export { getActivePolishedEditor } from "../ui/activeEditor";
export { buildEditorExtensions, EDITOR_PLACEHOLDER } from "./extensions";
export { SLASH_COMMAND_ITEMS, filterSlashItems, type SlashCommandItem } from "./slashItems";
export {
  getRepolishPending,
  repolishPendingKey,
  type PendingRange,
} from "./extensions/repolishPending";
export {
  audioRecorderExtension,
  canStartInlineRecording,
  isRecorderBusy,
  type InlineRecordingCallbacks,
} from "./recorderSlot";
export { sanitizeHtml } from "../ui/sanitize";
