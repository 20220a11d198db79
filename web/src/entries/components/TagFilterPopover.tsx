import { Check } from "lucide-react";
import { useState, type ReactNode } from "react";
import {
  Button,
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
  CommandSeparator,
  Popover,
  PopoverContent,
  PopoverTrigger,
} from "../../ui";
import { getTagDotColor, type TagStat } from "../tags";

export interface TagFilterPopoverProps {
  tagStats: readonly TagStat[];
  activeTags: readonly string[];
  onToggleTag(tag: string): void;
  onClearTags(): void;
  /** The element that opens the popover. */
  trigger: ReactNode;
  align?: "start" | "center" | "end";
}

/** A searchable list of the tags with their counts; choosing a tag toggles it and keeps the list open. */
export function TagFilterPopover({
  tagStats,
  activeTags,
  onToggleTag,
  onClearTags,
  trigger,
  align = "end",
}: TagFilterPopoverProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const active = new Set(activeTags.map((tag) => tag.toLowerCase()));

  const changeOpen = (next: boolean) => {
    setOpen(next);
    if (!next) setSearch("");
  };

  return (
    <Popover open={open} onOpenChange={changeOpen}>
      <PopoverTrigger asChild>{trigger}</PopoverTrigger>
      <PopoverContent align={align} sideOffset={6} className="w-64 p-0">
        <Command>
          <CommandInput placeholder="Filter by tag…" value={search} onValueChange={setSearch} />
          <CommandList>
            <CommandEmpty>No tags found.</CommandEmpty>
            <CommandGroup>
              {tagStats.map(({ tag, count }) => (
                <CommandItem key={tag} value={tag} onSelect={() => onToggleTag(tag)}>
                  <Check
                    aria-hidden="true"
                    className={active.has(tag.toLowerCase()) ? "opacity-100" : "opacity-0"}
                  />
                  <span
                    aria-hidden="true"
                    className="size-2 shrink-0 rounded-full"
                    style={{ backgroundColor: getTagDotColor(tag) }}
                  />
                  <span className="min-w-0 flex-1 truncate">{tag}</span>
                  <span className="text-xs text-muted-foreground tabular-nums">{count}</span>
                </CommandItem>
              ))}
            </CommandGroup>
          </CommandList>
          {activeTags.length > 0 && (
            <>
              <CommandSeparator />
              <div className="p-1">
                <Button
                  variant="ghost"
                  size="sm"
                  className="w-full justify-center"
                  onClick={() => {
                    onClearTags();
                    changeOpen(false);
                  }}
                >
                  Clear filters
                </Button>
              </div>
            </>
          )}
        </Command>
      </PopoverContent>
    </Popover>
  );
}
