// Under the header: when the entry was made, and its tags.
import { Plus } from "lucide-react";
import { useMemo, useState } from "react";
import type { Entry } from "../data/services";
import {
  collectTags,
  formatDateTime,
  getTagDotColor,
  parseTags,
  TagChip,
  useEntries,
} from "../entries";
import {
  Button,
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
  Popover,
  PopoverContent,
  PopoverTrigger,
} from "../ui";

/** Past this many tags only the first few show, with a button for the rest. */
const MAX_INLINE_TAGS = 4;
const SHOWN_WHEN_FOLDED = 3;

const sameTag = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** The tag list after adding `typed`: unchanged for a blank or a tag it has; another entry's spelling wins. */
export function addTag(
  tags: readonly string[],
  typed: string,
  allEntries: readonly { tags?: string | null }[],
): string[] {
  const text = typed.trim();
  if (text === "" || tags.some((tag) => sameTag(tag, text))) return [...tags];
  let stored: string | undefined;
  for (const entry of allEntries) {
    stored = parseTags(entry.tags).find((tag) => sameTag(tag, text));
    if (stored !== undefined) break;
  }
  return [...tags, stored ?? text];
}

export function EntryMetaBar({ entry }: { entry: Entry }) {
  const { entries, updateEntry } = useEntries();
  const tags = useMemo(() => parseTags(entry.tags), [entry.tags]);
  const created = formatDateTime(entry.createdAt) ?? "";

  const save = (next: string[]) => {
    if (JSON.stringify(next) === JSON.stringify(tags)) return;
    void updateEntry(entry.id, { tags: JSON.stringify(next) }); // never rejects: the context reports it
  };
  const add = (typed: string) => save(addTag(tags, typed, entries));
  const remove = (tag: string) => save(tags.filter((other) => other !== tag));

  const folded = tags.length > MAX_INLINE_TAGS;
  const inline = folded ? tags.slice(0, SHOWN_WHEN_FOLDED) : tags;

  return (
    <div className="shrink-0 border-b px-6 py-2">
      <div className="mx-auto flex max-w-3xl flex-wrap items-center justify-between gap-x-4 gap-y-1.5">
        <span className="min-w-0 text-xs text-muted-foreground">{created}</span>
        <div className="flex min-w-0 flex-wrap items-center justify-end gap-1.5">
          {inline.map((tag) => (
            <TagChip key={tag} name={tag} onRemove={() => remove(tag)} />
          ))}
          {folded && (
            <Popover>
              <PopoverTrigger asChild>
                <Button variant="ghost" size="sm" className="h-5 rounded-full px-1.5 text-xs">
                  {`+${tags.length - SHOWN_WHEN_FOLDED} more`}
                </Button>
              </PopoverTrigger>
              <PopoverContent align="end" className="w-64 p-3">
                <p className="mb-2 text-xs font-medium text-muted-foreground">All tags</p>
                <div className="flex flex-wrap gap-1.5">
                  {tags.map((tag) => (
                    <TagChip key={tag} name={tag} onRemove={() => remove(tag)} />
                  ))}
                </div>
              </PopoverContent>
            </Popover>
          )}
          <TagPicker entryTags={tags} allEntries={entries} onAdd={add} />
        </div>
      </div>
    </div>
  );
}

interface TagPickerProps {
  entryTags: readonly string[];
  allEntries: readonly { tags?: string | null; status?: string | null }[];
  onAdd(tag: string): void;
}

/** Offered tags: every live entry's tag that this entry lacks, in the list's order. */
export function offeredTags(
  entryTags: readonly string[],
  allEntries: TagPickerProps["allEntries"],
): string[] {
  return collectTags(allEntries).filter((tag) => !entryTags.some((own) => sameTag(own, tag)));
}

export function TagPicker({ entryTags, allEntries, onAdd }: TagPickerProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const offered = useMemo(() => offeredTags(entryTags, allEntries), [entryTags, allEntries]);
  const typed = search.trim();
  const canCreate =
    typed !== "" &&
    !offered.some((tag) => sameTag(tag, typed)) &&
    !entryTags.some((tag) => sameTag(tag, typed));

  const close = (next: boolean) => {
    setOpen(next);
    if (!next) setSearch("");
  };
  const choose = (tag: string) => {
    onAdd(tag);
    close(false);
  };

  return (
    <Popover open={open} onOpenChange={close}>
      <PopoverTrigger asChild>
        <Button
          variant="outline"
          size="sm"
          className="h-5 gap-1 rounded-full border-dashed px-2 text-xs font-normal text-muted-foreground shadow-none"
        >
          <Plus className="size-3" />
          Add tag
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-64 p-0">
        <Command>
          <CommandInput
            placeholder="Search or create tag…"
            value={search}
            onValueChange={setSearch}
          />
          <CommandList>
            <CommandEmpty>
              {offered.length === 0 && !canCreate ? "No tags yet." : "No matching tags."}
            </CommandEmpty>
            {offered.length > 0 && (
              <CommandGroup heading="Tags">
                {offered.map((tag) => (
                  <CommandItem key={tag} value={tag} onSelect={() => choose(tag)}>
                    <span
                      aria-hidden="true"
                      className="size-2 shrink-0 rounded-full"
                      style={{ backgroundColor: getTagDotColor(tag) }}
                    />
                    <span className="truncate">{tag}</span>
                  </CommandItem>
                ))}
              </CommandGroup>
            )}
            {canCreate && (
              <CommandGroup heading={offered.length > 0 ? "New" : undefined} forceMount>
                <CommandItem value={`create:${typed}`} forceMount onSelect={() => choose(typed)}>
                  {`Create tag: ${typed}`}
                </CommandItem>
              </CommandGroup>
            )}
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  );
}
