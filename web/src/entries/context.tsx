// The page-wide list of entries, the selection, and every change the user makes to an entry.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { normalizeProcessingConfig } from "../data/processing";
import type { Entry, EntryPatch, NewEntry } from "../data/services";
import { DEFAULT_ENTRY_TITLE, isDefaultEntryTitle } from "../data/services/titles";
import { entryPatchKind, reportWriteFailure, reportWriteSuccess } from "../data/writeFailures";
import { useSettingsStore } from "../settings/store";
import { isTranscriptionRunOfThisPage } from "../transcription/runsOfThisPage";
import { useDefaultEntry } from "./useDefaultEntry";

export interface AutoTitleState {
  /** A title was requested, or is not wanted. */
  attempted: boolean;
  inFlight: boolean;
  lastSnippet: string;
}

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

const api = () => window.electronAPI;

/**
 * Entries left "processing" by a run of an earlier page load (it died with the program) can never
 * finish: they are stored as failed, their takes kept, so they can be transcribed again.
 */
async function settleDeadRuns<T extends Entry>(list: T[]): Promise<T[]> {
  return Promise.all(
    list.map(async (entry) => {
      if (entry.status !== "processing" || isTranscriptionRunOfThisPage(entry.id)) return entry;
      const failed: T = { ...entry, status: "error" };
      try {
        // The list's own fields (the takes' duration) stay with the stored row.
        const stored = await api().entries.update(entry.id, { status: "error" });
        return stored ? { ...entry, ...stored } : failed;
      } catch (error) {
        console.error("Failed to update entry:", error);
        return failed;
      }
    }),
  );
}

/** The stored fields of a patch applied locally, for when the store answers without a row. */
function applyPatch(entry: Entry, patch: EntryPatch): Entry {
  const next = { ...entry, ...patch, updatedAt: new Date() } as Entry;
  if ("processingConfig" in patch) {
    next.processingConfig = normalizeProcessingConfig(patch.processingConfig);
  }
  return next;
}

export function EntryProvider({ children }: { children: ReactNode }) {
  const [entries, setEntries] = useState<Entry[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  // The list as of the last change, for operations that read it after an await.
  const entriesRef = useRef<Entry[]>([]);
  const autoTitles = useRef(new Map<string, AutoTitleState>());
  const loadGeneration = useRef(0);
  const firstLoadDone = useRef(false);

  const changeEntries = useCallback((change: (list: Entry[]) => Entry[]) => {
    entriesRef.current = change(entriesRef.current);
    setEntries(entriesRef.current);
  }, []);

  const replaceEntry = useCallback(
    (id: string, next: (old: Entry) => Entry) =>
      changeEntries((list) => list.map((entry) => (entry.id === id ? next(entry) : entry))),
    [changeEntries],
  );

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
        setSelectedId(created.id);
        return created;
      } catch (error) {
        console.error("Failed to create entry:", error);
        reportWriteFailure("new-entry", error);
        return undefined;
      }
    },
    [changeEntries],
  );

  const allowDefaultRetry = useDefaultEntry({
    isLoading,
    selectedId,
    entries,
    select: setSelectedId,
    createEntry,
  });

  const refreshEntries = useCallback(async () => {
    const generation = ++loadGeneration.current;
    try {
      let all = await api().entries.getAll();
      if (generation !== loadGeneration.current) return;
      if (!firstLoadDone.current) {
        all = await settleDeadRuns(all);
        if (generation !== loadGeneration.current) return;
        firstLoadDone.current = true;
      }
      changeEntries(() => all);
    } catch (error) {
      console.error("Failed to fetch entries:", error);
    } finally {
      if (generation === loadGeneration.current) {
        allowDefaultRetry();
        setIsLoading(false);
      }
    }
  }, [changeEntries, allowDefaultRetry]);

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

  const markTitleAttempted = useCallback((id: string) => {
    const state = autoTitles.current.get(id);
    if (state) state.attempted = true;
    else autoTitles.current.set(id, { attempted: true, inFlight: false, lastSnippet: "" });
  }, []);

  const updateEntry = useCallback(
    async (id: string, patch: EntryPatch): Promise<boolean> => {
      if (Object.prototype.hasOwnProperty.call(patch, "title")) markTitleAttempted(id);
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
    [markTitleAttempted, replaceEntry],
  );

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
    [replaceEntry],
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
    [changeEntries],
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
  }, [changeEntries]);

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

  const requestAutoTitle = useCallback(
    async (id: string, snippet: string) => {
      const text = snippet.trim();
      if (text === "" || !useSettingsStore.getState().isInitialized) return;
      const entry = entriesRef.current.find((candidate) => candidate.id === id);
      if (!entry) return;
      let state = autoTitles.current.get(id);
      if (!state) {
        state = { attempted: !isDefaultEntryTitle(entry.title), inFlight: false, lastSnippet: "" };
        autoTitles.current.set(id, state);
      }
      if (state.attempted || state.inFlight) return;
      if (!isDefaultEntryTitle(entry.title)) {
        state.attempted = true;
        return;
      }
      state.attempted = true;
      state.inFlight = true;
      state.lastSnippet = text;
      try {
        const title = await api().ai.generateTitle(text);
        const current = entriesRef.current.find((candidate) => candidate.id === id);
        // A title the user typed meanwhile wins.
        if (current && isDefaultEntryTitle(current.title)) await updateEntry(id, { title });
      } finally {
        state.inFlight = false;
      }
    },
    [updateEntry],
  );

  useEffect(() => {
    // refreshEntries() logs its own failure.
    void refreshEntries();
  }, [refreshEntries]);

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
