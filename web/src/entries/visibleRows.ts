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

// Per list, made when first needed and kept while the list stays the same: each item's title and tags
// in lower case, so a keystroke reads plain arrays, and where each item stands, so a search answer is
// placed by its ids without a pass over every item.
interface ListIndex {
  titles?: string[];
  tags?: string[][];
  positions?: Map<string, number>;
}
const indexes = new WeakMap<readonly EntryListItem[], ListIndex>();
function indexOf(items: readonly EntryListItem[]): ListIndex {
  let index = indexes.get(items);
  if (!index) {
    index = {};
    indexes.set(items, index);
  }
  return index;
}
function foldedOf(items: readonly EntryListItem[]) {
  const index = indexOf(items);
  if (!index.titles || !index.tags) {
    index.titles = items.map((item) => item.title.toLowerCase());
    index.tags = items.map((item) => item.tags.map((tag) => tag.toLowerCase()));
  }
  return { titles: index.titles, tags: index.tags };
}
function positionsOf(items: readonly EntryListItem[]) {
  const index = indexOf(items);
  if (!index.positions) {
    index.positions = new Map();
    for (let i = 0; i < items.length; i += 1) index.positions.set(items[i]!.id, i);
  }
  return index.positions;
}

function passesTags(own: readonly string[], wanted: readonly string[]): boolean {
  return wanted.every((tag) => own.includes(tag));
}

/**
 * The positions of the items that pass the filter and the tags and, while searching, whose title or a
 * tag holds the typed text: everything but the full-text answer, which comes later.
 */
export function matchRows(
  items: readonly EntryListItem[],
  { filter, activeTags, searchText }: Omit<VisibleRowsQuery, "searchSnippets">,
): number[] {
  const wanted = activeTags.map((tag) => tag.toLowerCase());
  const searching = searchText.trim() !== "";
  const needle = searchText.toLowerCase();
  // Made now, while the text is typed, so the answer is placed without a pass over every item.
  if (searching) positionsOf(items);
  const folded = searching || wanted.length > 0 ? foldedOf(items) : null;
  const matched: number[] = [];
  for (let i = 0; i < items.length; i += 1) {
    if (!passesFilter(items[i]!, filter)) continue;
    if (folded) {
      const tags = folded.tags[i]!;
      if (wanted.length > 0 && !passesTags(tags, wanted)) continue;
      if (
        searching &&
        !folded.titles[i]!.includes(needle) &&
        !tags.some((tag) => tag.includes(needle))
      ) {
        continue;
      }
    }
    matched.push(i);
  }
  return matched;
}

/**
 * The rows the list shows, in list order: the matched positions joined by the full-text hits that pass
 * the filter and the tags. Takes time in the hits, not in the items.
 */
export function withSearchHits(
  items: readonly EntryListItem[],
  matched: readonly number[],
  { filter, activeTags, searchText, searchSnippets }: VisibleRowsQuery,
): EntryListItem[] {
  if (searchText.trim() === "" || searchSnippets === null) return matched.map((i) => items[i]!);
  const wanted = activeTags.map((tag) => tag.toLowerCase());
  const byId = positionsOf(items);
  const hits: number[] = [];
  for (const id of Object.keys(searchSnippets)) {
    const at = byId.get(id);
    if (at === undefined) continue;
    if (!passesFilter(items[at]!, filter)) continue;
    if (wanted.length === 0 || passesTags(foldedOf(items).tags[at]!, wanted)) hits.push(at);
  }
  hits.sort((a, b) => a - b);
  const rows: EntryListItem[] = [];
  let m = 0;
  let h = 0;
  while (m < matched.length || h < hits.length) {
    const next =
      h >= hits.length || (m < matched.length && matched[m]! <= hits[h]!)
        ? matched[m++]!
        : hits[h++]!;
    // An item both matched and hit comes once.
    if (h < hits.length && hits[h] === next) h += 1;
    rows.push(items[next]!);
  }
  return rows;
}

/** The items the list shows, in list order. */
export function getVisibleRows(
  items: readonly EntryListItem[],
  query: VisibleRowsQuery,
): EntryListItem[] {
  return withSearchHits(items, matchRows(items, query), query);
}
