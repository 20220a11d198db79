// After loading there is always a selected live entry: the first one, or a new default entry.
import { useCallback, useEffect, useRef } from "react";
import type { Entry } from "../data/services";

/** The entry selected after loading, if the list has a live one. */
export function firstLiveEntry(entries: readonly Entry[]): Entry | undefined {
  return entries.find((entry) => entry.status !== "deleted");
}

export function useDefaultEntry({
  isLoading,
  selectedId,
  entries,
  select,
  createEntry,
}: {
  isLoading: boolean;
  selectedId: string | null;
  entries: readonly Entry[];
  select(id: string): void;
  /** Creates and selects a default entry; undefined when it could not be stored. */
  createEntry(): Promise<Entry | undefined>;
}) {
  const creating = useRef(false);
  // A failed creation waits for the next load: a broken database must not spin creations.
  const failed = useRef(false);

  useEffect(() => {
    if (isLoading || selectedId !== null) return;
    const live = firstLiveEntry(entries);
    if (live) {
      select(live.id);
      return;
    }
    if (creating.current || failed.current) return;
    creating.current = true;
    // createEntry answers undefined for a failure rather than rejecting.
    void createEntry().then((created) => {
      creating.current = false;
      if (!created) failed.current = true;
    });
  }, [isLoading, selectedId, entries, select, createEntry]);

  /** A load finished: a creation that failed before may be tried again. */
  return useCallback(() => {
    failed.current = false;
  }, []);
}
