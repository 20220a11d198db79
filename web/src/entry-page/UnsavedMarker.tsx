// A quiet mark beside the title while the entry's note could not be written and is still held here.
import { useUnsavedNotes } from "./noteSaves";

export const NOT_SAVED_TEXT = "Not saved";

export function UnsavedMarker({ entryId }: { entryId: string }) {
  const unsaved = useUnsavedNotes((state) => state.failed.has(entryId));
  if (!unsaved) return null;
  return (
    <span
      role="status"
      data-testid="note-not-saved"
      title="The latest changes could not be saved yet; they are tried again."
      className="flex shrink-0 items-center gap-1.5 text-xs text-muted-foreground"
    >
      <span aria-hidden="true" className="size-1.5 rounded-full bg-destructive" />
      {NOT_SAVED_TEXT}
    </span>
  );
}
