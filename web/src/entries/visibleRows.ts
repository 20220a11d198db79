import type { EntryListItem } from "./listItem";

export type EntryFilter = "inbox" | "favorites" | "trash";

export interface VisibleRowsQuery {
  filter: EntryFilter;
  activeTags: readonly string[];
  /** The search box's text as typed. */
  searchText: string;
  searchSnippets: Readonly<Record<string, string>> | null;
}

function passesFilter(item: EntryListItem, filter: EntryFilter): boolean {
  const deleted = item.status === "deleted";
  if (filter === "trash") return deleted;
  if (filter === "favorites") return !deleted && item.isFavorite;
  return !deleted;
}

/** The items the list shows, in list order. */
export function getVisibleRows(
  items: readonly EntryListItem[],
  { filter, activeTags, searchText, searchSnippets }: VisibleRowsQuery,
): EntryListItem[] {
  const wanted = activeTags.map((tag) => tag.toLowerCase());
  const searching = searchText.trim() !== "";
  const needle = searchText.toLowerCase();
  return items.filter((item) => {
    if (!passesFilter(item, filter)) return false;
    if (wanted.length > 0) {
      const own = new Set(item.tags.map((tag) => tag.toLowerCase()));
      if (!wanted.every((tag) => own.has(tag))) return false;
    }
    if (!searching) return true;
    return (
      item.title.toLowerCase().includes(needle) ||
      item.tags.some((tag) => tag.toLowerCase().includes(needle)) ||
      (searchSnippets !== null && Object.prototype.hasOwnProperty.call(searchSnippets, item.id))
    );
  });
}
