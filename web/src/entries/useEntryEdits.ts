// Creating an entry and the changes made to one: each stored first, then shown.
import { useCallback, type RefObject } from "react";
import { normalizeProcessingConfig } from "../data/processing";
import type { Entry, EntryPatch, NewEntry } from "../data/services";
import { DEFAULT_ENTRY_TITLE } from "../data/services/titles";
import { entryPatchKind, reportWriteFailure, reportWriteSuccess } from "../data/writeFailures";
import { markTitleAttempted, type AutoTitles } from "./useAutoTitle";

const api = () => window.electronAPI;

/** The stored fields of a patch applied locally, for when the store answers without a row. */
function applyPatch(entry: Entry, patch: EntryPatch): Entry {
  const next = { ...entry, ...patch, updatedAt: new Date() } as Entry;
  if ("processingConfig" in patch) {
    next.processingConfig = normalizeProcessingConfig(patch.processingConfig);
  }
  return next;
}

export function useEntryEdits({
  changeEntries,
  replaceEntry,
  autoTitles,
  select,
}: {
  changeEntries(change: (list: Entry[]) => Entry[]): void;
  replaceEntry(id: string, next: (old: Entry) => Entry): void;
  autoTitles: RefObject<AutoTitles>;
  select(id: string): void;
}) {
  const createEntry = useCallback(
    async (partial: Partial<NewEntry> = {}): Promise<Entry | undefined> => {
      try {
        const { processingConfig, ...fields } = partial;
        const created = await api().entries.create({
          id: crypto.randomUUID(),
          title: DEFAULT_ENTRY_TITLE,
          isFavorite: false,
          tags: "[]",
          icon: "file-audio",
          status: "done",
          rawTextCache: "",
          polishedText: "",
          ...fields,
          processingConfig: normalizeProcessingConfig(processingConfig),
        });
        reportWriteSuccess("new-entry");
        changeEntries((list) => [created, ...list.filter((entry) => entry.id !== created.id)]);
        autoTitles.current.delete(created.id);
        select(created.id);
        return created;
      } catch (error) {
        console.error("Failed to create entry:", error);
        reportWriteFailure("new-entry", error);
        return undefined;
      }
    },
    [changeEntries, autoTitles, select],
  );

  const reloadEntry = useCallback(
    async (id: string) => {
      try {
        const fresh = await api().entries.getById(id);
        if (fresh) replaceEntry(id, (old) => ({ ...old, ...fresh }));
      } catch (error) {
        console.error("Failed to fetch entry:", error);
      }
    },
    [replaceEntry],
  );

  const updateEntry = useCallback(
    async (id: string, patch: EntryPatch): Promise<boolean> => {
      if (Object.prototype.hasOwnProperty.call(patch, "title")) {
        markTitleAttempted(autoTitles.current, id);
      }
      const kind = entryPatchKind(patch);
      try {
        const updated = await api().entries.update(id, patch);
        reportWriteSuccess(kind);
        replaceEntry(id, (old) => updated ?? applyPatch(old, patch));
        return true;
      } catch (error) {
        console.error("Failed to update entry:", error);
        reportWriteFailure(kind, error);
        return false;
      }
    },
    [autoTitles, replaceEntry],
  );

  const toggleFavorite = useCallback(
    async (id: string) => {
      try {
        const updated = await api().entries.toggleFavorite(id);
        if (updated) replaceEntry(id, () => updated);
      } catch (error) {
        console.error("Failed to toggle favorite:", error);
        reportWriteFailure("entry", error);
      }
    },
    [replaceEntry],
  );

  return { createEntry, reloadEntry, updateEntry, toggleFavorite };
}
