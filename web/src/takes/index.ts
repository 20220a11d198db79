export { htmlToMarkdown, htmlToPlainText, decodeEntities } from "./markdown";
export {
  buildMarkdownExport,
  exportEntryAsMarkdown,
  getMarkdownExportFileName,
  type ExportableEntry,
} from "./markdownExport";
export { useAudioPlayer, type AudioPlayer } from "./useAudioPlayer";
export {
  useEntrySegments,
  type DeleteDialogState,
  type EntrySegments,
  type Segment,
} from "./useEntrySegments";
export { TakesPane, formatSegmentTime, groupTakes, type TakesPaneProps } from "./TakesPane";
export { DeleteTakeDialog, type DeleteTakeDialogProps } from "./DeleteTakeDialog";
