import { ChevronDown, FileAudio, Inbox, Plus, Star, Tags, Trash2, Upload } from "lucide-react";
import { useMemo, useState, type Ref } from "react";
import {
  Button,
  cn,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  GenerationSpinner,
  SidebarInput,
} from "../../ui";
import type { EntryListItem } from "../listItem";
import { removeActiveTag, toggleActiveTag, useTagStats } from "../tags";
import type { SearchSnippets } from "../useEntrySearch";
import { matchRows, withSearchHits, type EntryFilter } from "../visibleRows";
import { EmptyTrashDialog } from "./EmptyTrashDialog";
import { EntryRows } from "./EntryRows";
import { TagChip } from "./TagChip";
import { TagFilterPopover } from "./TagFilterPopover";

export const ENTRY_FILTERS: readonly { id: EntryFilter; label: string; icon: typeof Inbox }[] = [
  { id: "inbox", label: "Inbox", icon: Inbox },
  { id: "favorites", label: "Favorites", icon: Star },
  { id: "trash", label: "Trash", icon: Trash2 },
];

export interface EntryListPanelProps {
  items: readonly EntryListItem[];
  selectedId: string | null;
  isLoading: boolean;
  searchSnippets: SearchSnippets | null;
  /** The text the snippets answer: a panel shown again starts from it. */
  searchText?: string;
  searchInputRef?: Ref<HTMLInputElement>;
  onSelectEntry(id: string): void;
  onToggleFavorite(id: string): void;
  onEmptyTrash(): Promise<unknown>;
  onCreateEntry(): void;
  onImportAudio(): void;
  onSearchQueryChange(text: string): void;
}

function emptyText(tagsActive: boolean, searching: boolean, filter: EntryFilter): string {
  if (tagsActive) return "No entries match these tags.";
  if (searching) return "No entries found";
  if (filter === "trash") return "Trash is empty";
  return "No entries available";
}

/** The inbox's list: filters, search, tag filter, the rows and the trash. */
export function EntryListPanel({
  items,
  selectedId,
  isLoading,
  searchSnippets,
  searchText: heldSearchText = "",
  searchInputRef,
  onSelectEntry,
  onToggleFavorite,
  onEmptyTrash,
  onCreateEntry,
  onImportAudio,
  onSearchQueryChange,
}: EntryListPanelProps) {
  const [searchText, setSearchText] = useState(heldSearchText);
  const [filter, setFilter] = useState<EntryFilter>("inbox");
  const [activeTags, setActiveTags] = useState<string[]>([]);
  const [trashDialogOpen, setTrashDialogOpen] = useState(false);
  const [emptying, setEmptying] = useState(false);

  const tagStats = useTagStats(items);
  // A keystroke passes over the items once; its full-text answer then only adds its hits.
  const matched = useMemo(
    () => matchRows(items, { filter, activeTags, searchText }),
    [items, filter, activeTags, searchText],
  );
  const rows = useMemo(
    () => withSearchHits(items, matched, { filter, activeTags, searchText, searchSnippets }),
    [items, matched, filter, activeTags, searchText, searchSnippets],
  );
  const trashCount = useMemo(
    () => items.reduce((n, item) => n + (item.status === "deleted" ? 1 : 0), 0),
    [items],
  );
  const current = ENTRY_FILTERS.find((f) => f.id === filter)!;
  const tagsActive = activeTags.length > 0;

  const confirmEmptyTrash = async () => {
    setEmptying(true);
    try {
      await onEmptyTrash();
    } finally {
      setEmptying(false);
      setTrashDialogOpen(false);
    }
  };

  if (isLoading) {
    return (
      <div className="flex h-full items-center justify-center">
        <GenerationSpinner />
      </div>
    );
  }

  return (
    <div className="flex h-full min-w-0 flex-col">
      <div className="flex h-14 shrink-0 items-center gap-2 border-b px-3">
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="sm" className="gap-1 px-2 text-sm font-semibold">
              {current.label}
              <ChevronDown className="size-4 text-muted-foreground" aria-hidden="true" />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="start" className="w-[160px]">
            {ENTRY_FILTERS.map(({ id, label, icon: Icon }) => (
              <DropdownMenuItem
                key={id}
                onSelect={() => setFilter(id)}
                className={cn(id === filter && "bg-accent text-accent-foreground")}
              >
                <Icon aria-hidden="true" />
                {label}
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
        {filter === "trash" && (
          <Button
            variant="outline"
            size="sm"
            disabled={trashCount === 0}
            onClick={() => setTrashDialogOpen(true)}
          >
            {trashCount === 0 ? "Empty trash" : `Empty trash (${trashCount})`}
          </Button>
        )}
        <div className="ml-auto">
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button
                variant="ghost"
                size="icon"
                className="size-8"
                aria-label="Create entry options"
              >
                <Plus aria-hidden="true" />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" className="w-[180px]">
              <DropdownMenuItem onSelect={() => onCreateEntry()}>
                <FileAudio aria-hidden="true" />
                New Entry
              </DropdownMenuItem>
              <DropdownMenuItem onSelect={() => onImportAudio()}>
                <Upload aria-hidden="true" />
                Import Audio
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
      </div>

      <div className="flex h-12 shrink-0 items-center gap-2 px-3">
        <SidebarInput
          ref={searchInputRef}
          type="search"
          placeholder="Search..."
          value={searchText}
          onChange={(event) => {
            setSearchText(event.target.value);
            onSearchQueryChange(event.target.value);
          }}
        />
        <TagFilterPopover
          tagStats={tagStats}
          activeTags={activeTags}
          onToggleTag={(tag) => setActiveTags((tags) => toggleActiveTag(tags, tag))}
          onClearTags={() => setActiveTags([])}
          trigger={
            <Button
              variant={tagsActive ? "secondary" : "ghost"}
              size="icon"
              aria-label="Filter by tags"
              disabled={tagStats.length === 0}
              className={cn("size-8", tagsActive && "text-foreground ring-1 ring-ring")}
            >
              <Tags aria-hidden="true" />
            </Button>
          }
        />
      </div>

      {tagsActive && (
        <div className="flex shrink-0 flex-wrap items-center gap-1.5 px-3 pb-2 text-xs">
          <span className="text-muted-foreground">Filters:</span>
          {activeTags.map((tag) => (
            <TagChip
              key={tag}
              name={tag}
              active
              onRemove={() => setActiveTags((tags) => removeActiveTag(tags, tag))}
            />
          ))}
          <Button
            variant="link"
            size="sm"
            className="h-auto px-1 text-xs"
            onClick={() => setActiveTags([])}
          >
            Clear all
          </Button>
        </div>
      )}

      <EntryRows
        rows={rows}
        selectedId={selectedId}
        searchSnippets={searchSnippets}
        onSelectEntry={onSelectEntry}
        onToggleFavorite={onToggleFavorite}
        empty={
          <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center text-sm text-muted-foreground">
            <p>{emptyText(tagsActive, searchText.trim() !== "", filter)}</p>
            {tagsActive && (
              <Button variant="outline" size="sm" onClick={() => setActiveTags([])}>
                Clear filters
              </Button>
            )}
          </div>
        }
      />

      <EmptyTrashDialog
        open={trashDialogOpen}
        onOpenChange={setTrashDialogOpen}
        count={trashCount}
        emptying={emptying}
        onConfirm={() => void confirmEmptyTrash()} // never rejects: emptying reports its own failure
      />
    </div>
  );
}
