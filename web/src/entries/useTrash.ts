// The trash: entries moved into and out of it, removed for good, or all emptied at once.
import { useCallback, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { Entry } from "../data/services";
import { reportWriteFailure, reportWriteSuccess } from "../data/writeFailures";

const api = () => window.electronAPI;

export function useTrash({
  entriesRef,
  changeEntries,
  replaceEntry,
  setSelectedId,
}: {
  entriesRef: RefObject<Entry[]>;
  changeEntries(change: (list: Entry[]) => Entry[]): void;
  replaceEntry(id: string, next: (old: Entry) => Entry): void;
  setSelectedId: Dispatch<SetStateAction<string | null>>;
}) {
  /** Moves an entry into or out of the trash once the store has done so. */
  const setTrashed = useCallback(
    async (id: string, trashed: boolean) => {
      try {
        const entries = api().entries;
        if (!(await (trashed ? entries.delete(id) : entries.restore(id)))) return;
        reportWriteSuccess("trash");
        replaceEntry(id, (old) => ({ ...old, status: trashed ? "deleted" : "done" }));
        if (trashed) setSelectedId((current) => (current === id ? null : current));
      } catch (error) {
        console.error(trashed ? "Failed to delete entry:" : "Failed to restore entry:", error);
        reportWriteFailure("trash", error);
      }
    },
    [replaceEntry, setSelectedId],
  );
  const deleteEntry = useCallback((id: string) => setTrashed(id, true), [setTrashed]);
  const restoreEntry = useCallback((id: string) => setTrashed(id, false), [setTrashed]);

  const hardDeleteEntry = useCallback(
    async (id: string) => {
      try {
        if (!(await api().entries.hardDelete(id))) return;
        changeEntries((list) => list.filter((entry) => entry.id !== id));
        setSelectedId((current) => (current === id ? null : current));
      } catch (error) {
        console.error("Failed to permanently delete entry:", error);
        reportWriteFailure("trash", error);
      }
    },
    [changeEntries, setSelectedId],
  );

  const emptyTrash = useCallback(async (): Promise<number> => {
    try {
      const removed = await api().entries.emptyTrash();
      if (removed > 0) {
        const gone = new Set(
          entriesRef.current.filter((entry) => entry.status === "deleted").map((entry) => entry.id),
        );
        changeEntries((list) => list.filter((entry) => !gone.has(entry.id)));
        setSelectedId((current) => (current !== null && gone.has(current) ? null : current));
      }
      return removed;
    } catch (error) {
      console.error("Failed to empty trash:", error);
      reportWriteFailure("trash", error);
      return 0;
    }
  }, [entriesRef, changeEntries, setSelectedId]);

  return { deleteEntry, restoreEntry, hardDeleteEntry, emptyTrash };
}
