// The entry's title: text at rest, an input after a click.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

export const UNTITLED = "Untitled";

/** The title to store for what the user typed, or null when nothing changes. */
export function committedTitle(current: string, typed: string): string | null {
  const trimmed = typed.trim();
  if (trimmed === current) return null;
  return trimmed === "" ? UNTITLED : trimmed;
}

export interface EntryTitleEditorProps {
  title: string;
  onCommit(title: string): void;
}

export function EntryTitleEditor({ title, onCommit }: EntryTitleEditorProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(title);
  const inputRef = useRef<HTMLInputElement>(null);
  // An edit ends once: Escape must not commit when the input then loses focus.
  const ended = useRef(false);

  useEffect(() => {
    if (!editing) setDraft(title);
  }, [title, editing]);

  useEffect(() => {
    if (!editing) return;
    const input = inputRef.current;
    input?.focus();
    input?.select();
  }, [editing]);

  const finish = (commit: boolean) => {
    if (ended.current) return;
    ended.current = true;
    setEditing(false);
    if (!commit) {
      setDraft(title);
      return;
    }
    const next = committedTitle(title, draft);
    if (next !== null) onCommit(next);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      finish(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      finish(false);
    }
  };

  if (editing) {
    return (
      <input
        ref={inputRef}
        aria-label="Entry title"
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => finish(true)}
        className="h-8 w-full min-w-0 rounded-md border border-input bg-transparent px-2 text-base font-semibold outline-none focus-visible:ring-1 focus-visible:ring-ring"
      />
    );
  }
  return (
    <button
      type="button"
      title="Click to edit"
      onClick={() => {
        ended.current = false;
        setEditing(true);
      }}
      className="block h-8 w-full min-w-0 cursor-text truncate rounded-md px-2 text-left text-base font-semibold outline-none hover:bg-accent/60 focus-visible:ring-1 focus-visible:ring-ring"
    >
      {title}
    </button>
  );
}
