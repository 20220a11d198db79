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

// Each item's title and tags in lower case, made once per item rather than once per keystroke.
const folded = new WeakMap<EntryListItem, { title: string; tags: string[] }>();
function foldedOf(item: EntryListItem) {
  let entry = folded.get(item);
  if (!entry) {
    entry = { title: item.title.toLowerCase(), tags: item.tags.map((tag) => tag.toLowerCase()) };
    folded.set(item, entry);
  }
  return entry;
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
      const own = foldedOf(item).tags;
      if (!wanted.every((tag) => own.includes(tag))) return false;
    }
    if (!searching) return true;
    if (searchSnippets !== null && Object.prototype.hasOwnProperty.call(searchSnippets, item.id)) {
      return true;
    }
    const { title, tags } = foldedOf(item);
    return title.includes(needle) || tags.some((tag) => tag.includes(needle));
  });
}
