import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { cn } from "../ui/cn";
import type { SlashCommandItem } from "./slashItems";

export type SlashCommandListProps = {
  items: SlashCommandItem[];
  command: (item: SlashCommandItem) => void;
};

export type SlashCommandListHandle = {
  onKeyDown: (event: KeyboardEvent) => boolean;
};

export const SlashCommandList = forwardRef<SlashCommandListHandle, SlashCommandListProps>(
  function SlashCommandList({ items, command }, ref) {
    const [selected, setSelected] = useState(0);
    const listRef = useRef<HTMLDivElement>(null);

    // A new list starts at its first row.
    useEffect(() => setSelected(0), [items]);

    useEffect(() => {
      listRef.current
        ?.querySelector<HTMLElement>(`[data-index="${selected}"]`)
        ?.scrollIntoView({ block: "nearest" });
    }, [selected]);

    useImperativeHandle(
      ref,
      () => ({
        onKeyDown: (event) => {
          if (items.length === 0) return false;
          if (event.key === "ArrowDown") {
            setSelected((index) => (index + 1) % items.length);
            return true;
          }
          if (event.key === "ArrowUp") {
            setSelected((index) => (index + items.length - 1) % items.length);
            return true;
          }
          if (event.key === "Enter") {
            const item = items[selected];
            if (item) command(item);
            return true;
          }
          return false;
        },
      }),
      [items, selected, command],
    );

    return (
      <div
        ref={listRef}
        role="listbox"
        aria-label="Commands"
        className="max-h-[min(400px,var(--slash-menu-available-height,400px))] w-max min-w-[280px] max-w-[320px] overflow-y-auto rounded-lg border bg-popover p-1 text-popover-foreground shadow-md"
      >
        {items.length === 0 ? (
          <div className="px-2 py-1.5 text-sm text-muted-foreground">No results</div>
        ) : (
          items.map((item, index) => {
            const Icon = item.icon;
            return (
              <button
                key={item.title}
                type="button"
                role="option"
                data-index={index}
                aria-selected={index === selected}
                className={cn(
                  "flex w-full cursor-default items-center gap-3 rounded-md px-2 py-1.5 text-left outline-none",
                  index === selected && "bg-accent text-accent-foreground",
                )}
                // The editor keeps its focus; the row acts on the click.
                onMouseDown={(event) => event.preventDefault()}
                onMouseEnter={() => setSelected(index)}
                onClick={() => command(item)}
              >
                <span className="flex size-8 shrink-0 items-center justify-center rounded-md border bg-background">
                  <Icon className="size-4" />
                </span>
                <span className="min-w-0">
                  <span className="block text-sm font-medium">{item.title}</span>
                  <span className="block truncate text-xs text-muted-foreground">
                    {item.description}
                  </span>
                </span>
              </button>
            );
          })
        )}
      </div>
    );
  },
);
