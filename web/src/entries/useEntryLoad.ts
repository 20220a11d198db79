// Loads the list when the page starts and whenever asked; only the latest load is kept.
import { useCallback, useEffect, useRef } from "react";
import type { Entry } from "../data/services";
import { isTranscriptionRunOfThisPage } from "../transcription/runsOfThisPage";

const api = () => window.electronAPI;

// The first read, started by the boot before the tree mounts; the first load takes it over.
let earlyRead: Promise<Entry[]> | undefined;

/** Starts reading the list now, so the read runs while the page renders its first frame. */
export function startEntryListRead(): void {
  earlyRead = api().entries.getAll();
  // Its failure is the first load's to report.
  earlyRead.catch(() => undefined);
}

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

export function useEntryLoad({
  changeEntries,
  allowDefaultRetry,
  setIsLoading,
}: {
  changeEntries(change: (list: Entry[]) => Entry[]): void;
  allowDefaultRetry(): void;
  setIsLoading(loading: boolean): void;
}) {
  const loadGeneration = useRef(0);
  const firstLoadDone = useRef(false);

  const refreshEntries = useCallback(async () => {
    const generation = ++loadGeneration.current;
    try {
      const read = earlyRead ?? api().entries.getAll();
      earlyRead = undefined;
      let all = await read;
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
  }, [changeEntries, allowDefaultRetry, setIsLoading]);

  useEffect(() => {
    // refreshEntries() logs its own failure.
    void refreshEntries();
  }, [refreshEntries]);

  return refreshEntries;
}
