// Loads the list when the page starts and whenever asked; only the latest load is kept.
import { useCallback, useEffect, useRef } from "react";
import type { Entry } from "../data/services";
import { isTranscriptionRunOfThisPage } from "../transcription/runsOfThisPage";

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

// The first read (dead runs settled), started by the boot before the tree mounts; the first load
// takes it over. Once it is in, the first render can start with its list.
let earlyRead: Promise<Entry[]> | undefined;
let earlyList: Entry[] | undefined;

/** Starts reading the list now; resolves (never rejects) once it is in, failed or not. */
export function startEntryListRead(): Promise<void> {
  const read = api().entries.getAll().then(settleDeadRuns);
  earlyRead = read;
  // Its failure is the first load's to report.
  return read.then(
    (list) => {
      if (earlyRead === read) earlyList = list;
    },
    () => undefined,
  );
}

/** The early read's list, if it is in and no load has taken it yet. */
export function earlyEntryList(): Entry[] | undefined {
  return earlyList;
}

function takeEarlyRead(): Promise<Entry[]> | undefined {
  const read = earlyRead;
  earlyRead = undefined;
  earlyList = undefined;
  return read;
}

export function useEntryLoad({
  startedWithList,
  changeEntries,
  allowDefaultRetry,
  setIsLoading,
}: {
  /** The first render already showed the early read's list: the mount does not load it again. */
  startedWithList: boolean;
  changeEntries(change: (list: Entry[]) => Entry[]): void;
  allowDefaultRetry(): void;
  setIsLoading(loading: boolean): void;
}) {
  const loadGeneration = useRef(0);
  const firstLoadDone = useRef(startedWithList);
  const listShown = useRef(startedWithList);

  const refreshEntries = useCallback(async () => {
    const generation = ++loadGeneration.current;
    try {
      const early = takeEarlyRead();
      let all = await (early ?? api().entries.getAll());
      if (generation !== loadGeneration.current) return;
      if (!firstLoadDone.current) {
        // The early read settled them already.
        if (!early) all = await settleDeadRuns(all);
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
  }, [changeEntries, allowDefaultRetry, setIsLoading]);

  useEffect(() => {
    if (listShown.current) {
      listShown.current = false;
      void takeEarlyRead(); // in already, and shown
      return;
    }
    // refreshEntries() logs its own failure.
    void refreshEntries();
  }, [refreshEntries]);

  return refreshEntries;
}
