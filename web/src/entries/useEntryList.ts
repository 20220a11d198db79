// The list of entries, kept in a ref as well for operations that read it after an await.
import { useCallback, useRef, useState } from "react";
import type { Entry } from "../data/services";

export function useEntryList(initial: Entry[] = []) {
  const [entries, setEntries] = useState<Entry[]>(initial);
  // The list as of the last change, for operations that read it after an await.
  const entriesRef = useRef<Entry[]>(entries);

  const changeEntries = useCallback((change: (list: Entry[]) => Entry[]) => {
    entriesRef.current = change(entriesRef.current);
    setEntries(entriesRef.current);
  }, []);

  const replaceEntry = useCallback(
    (id: string, next: (old: Entry) => Entry) =>
      changeEntries((list) => list.map((entry) => (entry.id === id ? next(entry) : entry))),
    [changeEntries],
  );

  return { entries, entriesRef, changeEntries, replaceEntry };
}
