import type { Entry, EntryStatus } from "../data/services";
import { parseTags } from "./tags";

/** One row of the entry list. */
export interface EntryListItem {
  id: string;
  title: string;
  createdAt: Date;
  isFavorite: boolean;
  tags: string[];
  icon: string;
  status: EntryStatus;
  /** 0 to 100, while a transcription of the entry is tracked. */
  progress?: number;
  /** Milliseconds since the epoch at which that transcription started. */
  progressStartedAt?: number;
}

export interface EntryProgress {
  progress: number;
  startedAt: number;
}

export function toEntryListItem(
  entry: Pick<Entry, "id" | "title" | "createdAt" | "isFavorite" | "tags" | "icon" | "status">,
  progress?: EntryProgress,
): EntryListItem {
  const item: EntryListItem = {
    id: entry.id,
    title: entry.title,
    createdAt: entry.createdAt instanceof Date ? entry.createdAt : new Date(entry.createdAt),
    isFavorite: entry.isFavorite,
    tags: parseTags(entry.tags),
    icon: entry.icon,
    status: entry.status,
  };
  if (progress) {
    item.progress = progress.progress;
    item.progressStartedAt = progress.startedAt;
  }
  return item;
}
