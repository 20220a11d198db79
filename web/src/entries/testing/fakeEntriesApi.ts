// Test support: an in-memory entries namespace (and title generator) on window.electronAPI.
import { vi } from "vitest";
import type { ElectronAPI } from "../../compat";
import { normalizeProcessingConfig } from "../../data/processing";
import type { Entry, EntryPatch, NewEntry } from "../../data/services";

let counter = 0;

export function makeEntry(fields: Partial<Entry> = {}): Entry {
  counter += 1;
  const at = new Date(Date.UTC(2026, 0, 1, 0, 0, counter));
  return {
    id: crypto.randomUUID(),
    title: `Entry ${counter}`,
    createdAt: at,
    updatedAt: at,
    isFavorite: false,
    tags: "[]",
    icon: "file-audio",
    status: "done",
    rawTextCache: "",
    polishedText: "",
    processingConfig: normalizeProcessingConfig(undefined),
    ...fields,
  };
}

/** Rows kept in memory; every member is a spy, so a test can replace one answer. */
export function installFakeEntriesApi(initial: Entry[] = []) {
  const rows = initial.map((entry) => ({ ...entry }));
  const find = (id: string) => rows.find((row) => row.id === id);
  const entries = {
    getAll: vi.fn(async () => rows.map((row) => ({ ...row, durationSeconds: 0 }))),
    search: vi.fn(async (_query: string) => [] as { entryId: string; snippet: string }[]),
    create: vi.fn(async (entry: NewEntry) => {
      const row = makeEntry({
        ...(entry as Partial<Entry>),
        processingConfig: normalizeProcessingConfig(entry.processingConfig),
      });
      rows.unshift(row);
      return { ...row };
    }),
    update: vi.fn(async (id: string, patch: EntryPatch) => {
      const row = find(id);
      if (!row) return undefined;
      Object.assign(row, patch, { updatedAt: new Date() });
      return { ...row };
    }),
    delete: vi.fn(async (id: string) => {
      const row = find(id);
      if (row) row.status = "deleted";
      return row !== undefined;
    }),
    restore: vi.fn(async (id: string) => {
      const row = find(id);
      if (row) row.status = "done";
      return row !== undefined;
    }),
    hardDelete: vi.fn(async (id: string) => {
      const index = rows.findIndex((row) => row.id === id);
      if (index >= 0) rows.splice(index, 1);
      return index >= 0;
    }),
    emptyTrash: vi.fn(async () => {
      const before = rows.length;
      for (let i = rows.length - 1; i >= 0; i--)
        if (rows[i]!.status === "deleted") rows.splice(i, 1);
      return before - rows.length;
    }),
    toggleFavorite: vi.fn(async (id: string) => {
      const row = find(id);
      if (!row) return undefined;
      row.isFavorite = !row.isFavorite;
      return { ...row };
    }),
  };
  const ai = { generateTitle: vi.fn(async (_text: string) => "Generated Title") };
  window.electronAPI = { entries, ai } as unknown as ElectronAPI;
  return { rows, entries, ai };
}
