// How far each running transcription has come, by entry id.
import { create } from "zustand";

export interface TranscriptionProgress {
  /** 0 to 100. */
  progress: number;
  /** Milliseconds since the epoch. */
  startedAt: number;
}

interface ProgressState {
  entries: Record<string, TranscriptionProgress>;
  setProgress(entryId: string, progress: number): void;
  startTracking(entryId: string): void;
  clearProgress(entryId: string): void;
}

export const useTranscriptionProgressStore = create<ProgressState>((set) => ({
  entries: {},
  setProgress: (entryId, progress) =>
    set(({ entries }) => ({
      entries: {
        ...entries,
        [entryId]: { progress, startedAt: entries[entryId]?.startedAt ?? Date.now() },
      },
    })),
  startTracking: (entryId) =>
    set(({ entries }) => ({
      entries: { ...entries, [entryId]: { progress: 0, startedAt: Date.now() } },
    })),
  clearProgress: (entryId) =>
    set(({ entries }) => {
      if (!(entryId in entries)) return {};
      const { [entryId]: _gone, ...rest } = entries;
      return { entries: rest };
    }),
}));
