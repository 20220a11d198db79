import { AlertCircle, Star } from "lucide-react";
import { memo } from "react";
import { cn, GenerationSpinner } from "../../ui";
import { formatRelativeDate } from "../dates";
import type { EntryListItem } from "../listItem";

export interface EntryRowProps {
  item: EntryListItem;
  /** Where the row stands in the whole list, from 1, and how many rows the list has. */
  position: number;
  count: number;
  selected: boolean;
  snippet?: string;
  onSelect(id: string): void;
  onToggleFavorite(id: string): void;
}

/** One entry in the list: the row selects it, the star toggles the favourite without selecting. */
export const EntryRow = memo(function EntryRow({
  item,
  position,
  count,
  selected,
  snippet,
  onSelect,
  onToggleFavorite,
}: EntryRowProps) {
  const date = formatRelativeDate(item.createdAt);
  const failed = item.status === "error";
  const processing = item.status === "processing";
  return (
    // The button holds the title, which is its name's visible part; its click area is stretched over
    // the whole row, so the date, the snippet and the status under it open the entry too.
    <li
      aria-posinset={position}
      aria-setsize={count}
      className={cn(
        "relative flex flex-col gap-1 rounded-md px-3 py-2.5 pr-9 text-sm hover:bg-sidebar-accent/50",
        selected && "bg-accent text-accent-foreground hover:bg-accent",
      )}
    >
      <button
        type="button"
        aria-label={`Open entry ${item.title}`}
        aria-pressed={selected}
        onClick={() => onSelect(item.id)}
        className={cn(
          "flex min-w-0 items-center gap-1.5 text-left font-medium outline-none after:absolute after:inset-0 after:rounded-md focus-visible:after:ring-1 focus-visible:after:ring-sidebar-ring",
          failed && "text-destructive",
        )}
      >
        {failed && <AlertCircle className="size-3.5 shrink-0" aria-hidden="true" />}
        <span className="truncate">{item.title}</span>
      </button>
      {date && <span className="text-xs text-muted-foreground">{date}</span>}
      {snippet && snippet.trim() !== "" && (
        <span className="line-clamp-2 text-xs text-muted-foreground">{snippet}</span>
      )}
      {processing && (
        <span className="flex items-center gap-2 text-xs text-muted-foreground">
          <GenerationSpinner />
          <span className="flex-1">Transcribing...</span>
          <span className="tabular-nums">{Math.round(item.progress ?? 0)}%</span>
        </span>
      )}
      {failed && <span className="text-xs text-destructive">Transcription failed</span>}
      <button
        type="button"
        aria-label={
          item.isFavorite ? `Remove ${item.title} from favorites` : `Add ${item.title} to favorites`
        }
        onClick={() => onToggleFavorite(item.id)}
        className="absolute top-2 right-2 inline-flex size-6 items-center justify-center rounded-md text-muted-foreground outline-none hover:bg-sidebar-accent hover:text-foreground focus-visible:ring-1 focus-visible:ring-sidebar-ring"
      >
        <Star
          aria-hidden="true"
          className={cn("size-3.5", item.isFavorite && "fill-primary text-primary")}
        />
      </button>
    </li>
  );
});
