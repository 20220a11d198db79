export { EntryPage } from "./EntryPage";
export { EntryView, useRecordAction, type EntryViewProps } from "./EntryView";
export { EntryEditorPanes, SAVE_DELAY_MS, type EntryEditorPanesProps } from "./EntryEditorPanes";
export { EntrySplitLayout, type EntrySplitLayoutProps } from "./EntrySplitLayout";
export { EntryHeader } from "./EntryHeader";
export { EntryMetaBar, TagPicker, addTag, offeredTags } from "./EntryMetaBar";
export { EntryTitleEditor, committedTitle, UNTITLED } from "./EntryTitleEditor";
export { EntryPlaceholder, PLACEHOLDER_TEXT } from "./EntryPlaceholder";
export {
  MicrophonePermissionDialog,
  type MicrophonePermissionDialogProps,
} from "./MicrophonePermissionDialog";
export { useEditorContentStore } from "./editorContentStore";
export {
  useEntryEditorState,
  type EntryEditorState,
  type SaveRequest,
  type ViewMode,
} from "./useEntryEditorState";
export { useMargletsPanelToggle } from "./useMargletsPanelToggle";
export { autoTitleSnippet, formatElapsedMinutes, hasVisibleText } from "./text";
export { copyNote, copyTranscript } from "./copyActions";
export { noteSaves, useUnsavedNotes, NoteSaves } from "./noteSaves";
export { installNoteSaveTriggers, settleNotesForQuit } from "./saveTriggers";
export { UnsavedMarker, NOT_SAVED_TEXT } from "./UnsavedMarker";
