// The page-wide list of entries, the selection, and every change the user makes to an entry.
import { createContext, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import type { Entry, EntryPatch, NewEntry } from "../data/services";
import { useAutoTitle, type AutoTitles } from "./useAutoTitle";
import { firstLiveEntry, useDefaultEntry } from "./useDefaultEntry";
import { useEntryEdits } from "./useEntryEdits";
import { useEntryList } from "./useEntryList";
import { earlyEntryList, useEntryLoad } from "./useEntryLoad";
import { useTrash } from "./useTrash";

export type { AutoTitleState } from "./useAutoTitle";

export interface EntriesContextValue {
  entries: Entry[];
  selectedEntry: Entry | null;
  selectedId: string | null;
  isLoading: boolean;
  selectEntry(id: string | null): void;
  createEntry(partial?: Partial<NewEntry>): Promise<Entry | undefined>;
  /** False when the change could not be stored (the failure is logged and reported). */
  updateEntry(id: string, patch: EntryPatch): Promise<boolean>;
  deleteEntry(id: string): Promise<void>;
  restoreEntry(id: string): Promise<void>;
  hardDeleteEntry(id: string): Promise<void>;
  emptyTrash(): Promise<number>;
  toggleFavorite(id: string): Promise<void>;
  refreshEntries(): Promise<void>;
  /** Reads one entry again, for fields the data services change by themselves (the raw text after a take is deleted). */
  reloadEntry(id: string): Promise<void>;
  requestAutoTitle(id: string, snippet: string): Promise<void>;
}

const EntriesContext = createContext<EntriesContextValue | null>(null);

export function EntryProvider({ children }: { children: ReactNode }) {
  // A list the boot read before the mount is shown, with its default selection, by the first render.
  const [early] = useState(earlyEntryList);
  const [selectedId, setSelectedId] = useState<string | null>(() =>
    early ? (firstLiveEntry(early)?.id ?? null) : null,
  );
  const [isLoading, setIsLoading] = useState(early === undefined);
  const { entries, entriesRef, changeEntries, replaceEntry } = useEntryList(early);
  const autoTitles = useRef<AutoTitles>(new Map());

  const { createEntry, reloadEntry, updateEntry, toggleFavorite } = useEntryEdits({
    changeEntries,
    replaceEntry,
    autoTitles,
    select: setSelectedId,
  });

  const allowDefaultRetry = useDefaultEntry({
    isLoading,
    selectedId,
    entries,
    select: setSelectedId,
    createEntry,
  });

  const { deleteEntry, restoreEntry, hardDeleteEntry, emptyTrash } = useTrash({
    entriesRef,
    changeEntries,
    replaceEntry,
    setSelectedId,
  });

  const requestAutoTitle = useAutoTitle({ autoTitles, entriesRef, updateEntry });

  const refreshEntries = useEntryLoad({
    startedWithList: early !== undefined,
    changeEntries,
    allowDefaultRetry,
    setIsLoading,
  });

  const selectedEntry = useMemo(
    () => (selectedId === null ? null : (entries.find((entry) => entry.id === selectedId) ?? null)),
    [entries, selectedId],
  );

  const value = useMemo<EntriesContextValue>(
    () => ({
      entries,
      selectedEntry,
      selectedId,
      isLoading,
      selectEntry: setSelectedId,
      createEntry,
      updateEntry,
      deleteEntry,
      restoreEntry,
      hardDeleteEntry,
      emptyTrash,
      toggleFavorite,
      refreshEntries,
      reloadEntry,
      requestAutoTitle,
    }),
    [
      entries,
      selectedEntry,
      selectedId,
      isLoading,
      createEntry,
      updateEntry,
      deleteEntry,
      restoreEntry,
      hardDeleteEntry,
      emptyTrash,
      toggleFavorite,
      refreshEntries,
      reloadEntry,
      requestAutoTitle,
    ],
  );

  return <EntriesContext.Provider value={value}>{children}</EntriesContext.Provider>;
}

export function useEntries(): EntriesContextValue {
  const value = useContext(EntriesContext);
  if (!value) throw new Error("useEntries must be used within an EntryProvider");
  return value;
}
