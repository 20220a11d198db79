// A title asked of the model once per entry, while the entry still has the default title.
import { useCallback, type RefObject } from "react";
import type { Entry, EntryPatch } from "../data/services";
import { isDefaultEntryTitle } from "../data/services/titles";
import { useSettingsStore } from "../settings/store";

export interface AutoTitleState {
  /** A title was requested, or is not wanted. */
  attempted: boolean;
  inFlight: boolean;
  lastSnippet: string;
}

export type AutoTitles = Map<string, AutoTitleState>;

const api = () => window.electronAPI;

/** A title the user gave wins: none is asked for this entry any more. */
export function markTitleAttempted(autoTitles: AutoTitles, id: string) {
  const state = autoTitles.get(id);
  if (state) state.attempted = true;
  else autoTitles.set(id, { attempted: true, inFlight: false, lastSnippet: "" });
}

export function useAutoTitle({
  autoTitles,
  entriesRef,
  updateEntry,
}: {
  autoTitles: RefObject<AutoTitles>;
  entriesRef: RefObject<Entry[]>;
  updateEntry(id: string, patch: EntryPatch): Promise<boolean>;
}) {
  return useCallback(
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
    [autoTitles, entriesRef, updateEntry],
  );
}
