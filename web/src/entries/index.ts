export {
  EntryProvider,
  useEntries,
  type AutoTitleState,
  type EntriesContextValue,
} from "./context";
export { formatDateTime, formatMonthDay, formatRelativeDate, formatTime } from "./dates";
export { collectTags, getTagColors, getTagDotColor, parseTags } from "./tags";
export { TagChip, type TagChipProps } from "./components/TagChip";
