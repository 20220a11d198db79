import { useCallback, type ReactNode } from "react";
import { cn } from "../../ui";
import type { EntryListItem } from "../listItem";
import { useRowWindow } from "../rowWindow";
import type { SearchSnippets } from "../useEntrySearch";
import { EntryRow } from "./EntryRow";

/** The list's gap-0.5 between rows. */
const ROW_GAP_PX = 2;
/** The list's p-2 around the rows. */
const LIST_PAD_PX = 8;

export interface EntryRowsProps {
  rows: readonly EntryListItem[];
  selectedId: string | null;
  searchSnippets: SearchSnippets | null;
  /** Shown in place of the rows when there are none. */
  empty: ReactNode;
  onSelectEntry(id: string): void;
  onToggleFavorite(id: string): void;
}

/**
 * The scrolling list of entries. Only the rows near the view are in the document; each says where it
 * stands in the whole list. The scroller and the list stay while results change: rows are updated.
 */
export function EntryRows({
  rows,
  selectedId,
  searchSnippets,
  empty,
  onSelectEntry,
  onToggleFavorite,
}: EntryRowsProps) {
  // What makes a row taller: a snippet under it, a transcription in progress or failed.
  const kindOf = useCallback(
    (item: EntryListItem) =>
      searchSnippets?.[item.id]?.trim() ? `snippet ${item.status}` : item.status,
    [searchSnippets],
  );
  const { scrollerRef, listRef, start, end, before, after } = useRowWindow(
    rows,
    ROW_GAP_PX,
    kindOf,
  );
  const shown = rows.slice(start, end);
  return (
    <div ref={scrollerRef} className="min-h-0 flex-1 overflow-y-auto">
      {rows.length === 0 && empty}
      <ul
        ref={listRef}
        className={cn(rows.length === 0 ? "hidden" : "flex", "flex-col gap-0.5 px-2")}
        style={{ paddingTop: LIST_PAD_PX + before, paddingBottom: LIST_PAD_PX + after }}
      >
        {shown.map((item, i) => (
          <EntryRow
            key={item.id}
            item={item}
            position={start + i + 1}
            count={rows.length}
            selected={item.id === selectedId}
            snippet={searchSnippets?.[item.id]}
            onSelect={onSelectEntry}
            onToggleFavorite={onToggleFavorite}
          />
        ))}
      </ul>
    </div>
  );
}
