// The marglets of every entry seen so far, with the one shown for each entry. "streaming" lives only
// here; the database holds "loading", "done" and "error".
import { create } from "zustand";
import type { Marglet, MargletStatus } from "../data/services/marglets";
import type { Template } from "../data/templateTypes";

export type { Marglet, MargletStatus };

export const INTERRUPTED_MESSAGE = "Generation was interrupted.";

export interface MargletsState {
  marglets: Marglet[];
  activeMargletIdByEntry: Record<string, string | null>;
  isInitialized: boolean;
  init(): Promise<void>;
  loadMargletsForEntry(entryId: string): Promise<void>;
  addMarglet(entryId: string, template: Template, presetId: string): Promise<string>;
  /**
   * `addMarglet` without waiting for the disk: the new marglet is listed and shown at once and its
   * row is written meanwhile. `stored` settles with the write; when the row cannot be written the
   * marglet leaves the list again and `stored` rejects with the failure.
   */
  placeMarglet(entryId: string, template: Template, presetId: string): PlacedMarglet;
  removeMarglet(id: string): Promise<void>;
  setActiveMarglet(entryId: string, id: string | null): void;
  appendMargletChunk(id: string, piece: string): void;
  /** Stores the whole text as "done"; rejects when it cannot be stored. */
  updateMargletResult(id: string, result: string): Promise<void>;
  /** Stores a status (and an error text when given); rejects when it cannot be stored. */
  updateMargletStatus(id: string, status: MargletStatus, error?: string): Promise<void>;
}

export interface PlacedMarglet {
  id: string;
  stored: Promise<void>;
}

const api = () => window.electronAPI.marglets;

// Marglets whose run began in this page load: never taken for runs that died with the app.
const startedHere = new Set<string>();
// Marglets whose run goes on now: their record here is newer than the stored row.
const running = new Set<string>();
// When each marglet's latest run of this page load began, for the loading view's clock.
const runStarts = new Map<string, number>();
// New marglets listed before their row is written: a load meanwhile does not find them yet.
const unwritten = new Set<string>();

/**
 * Marks a marglet's run as going on, from before its row is written until it has ended. Its clock
 * starts here, so the loading view never shows the row's own (whole-second) creation time first.
 */
export function beginRun(id: string): void {
  startedHere.add(id);
  running.add(id);
  runStarts.set(id, Date.now());
}

export function runStartedAt(id: string): number | undefined {
  return runStarts.get(id);
}

export function endRun(id: string): void {
  running.delete(id);
}

let initializing: Promise<void> | null = null;

const replaceOne = (list: Marglet[], id: string, change: (item: Marglet) => Marglet) =>
  list.map((item) => (item.id === id ? change(item) : item));

export const useMargletsStore = create<MargletsState>()((set, get) => {
  /**
   * A row left "loading" by a run of an earlier page load can never finish: it is stored as failed
   * so it can be run again or deleted.
   */
  async function settleInterrupted(rows: Marglet[]): Promise<Marglet[]> {
    return Promise.all(
      rows.map(async (row) => {
        if (row.status !== "loading" || startedHere.has(row.id)) return row;
        try {
          await api().update(row.id, { status: "error", error: INTERRUPTED_MESSAGE });
        } catch (error) {
          console.error("Failed to update marglet status:", error);
        }
        return { ...row, status: "error" as const, error: INTERRUPTED_MESSAGE };
      }),
    );
  }

  return {
    marglets: [],
    activeMargletIdByEntry: {},
    isInitialized: false,

    init() {
      // A second caller while the first load runs waits for it.
      initializing ??= (async () => {
        try {
          const all = await settleInterrupted(await api().getAll());
          set({ marglets: all, isInitialized: true });
        } catch (error) {
          console.error("Failed to initialize marglets store:", error);
          set({ isInitialized: true });
        }
      })();
      return initializing;
    },

    async loadMargletsForEntry(entryId) {
      let rows: Marglet[];
      try {
        rows = await settleInterrupted(await api().getByEntryId(entryId));
      } catch (error) {
        console.error("Failed to load marglets for entry:", error);
        return;
      }
      const { marglets, activeMargletIdByEntry } = get();
      const held = new Map(marglets.map((item) => [item.id, item]));
      // A running marglet keeps the text streamed so far rather than its stored row.
      const fresh = rows.map((row) => (running.has(row.id) ? (held.get(row.id) ?? row) : row));
      const read = new Set(rows.map((row) => row.id));
      for (const item of marglets) {
        if (item.entryId === entryId && unwritten.has(item.id) && !read.has(item.id)) {
          fresh.push(item);
        }
      }
      const remembered = activeMargletIdByEntry[entryId];
      const active =
        remembered && fresh.some((item) => item.id === remembered)
          ? remembered
          : (fresh.at(-1)?.id ?? null);
      set({
        marglets: [...marglets.filter((item) => item.entryId !== entryId), ...fresh],
        activeMargletIdByEntry: { ...activeMargletIdByEntry, [entryId]: active },
      });
    },

    async addMarglet(entryId, template, presetId) {
      const { id, stored } = get().placeMarglet(entryId, template, presetId);
      await stored;
      return id;
    },

    placeMarglet(entryId, template, presetId) {
      const id = crypto.randomUUID();
      beginRun(id);
      const row = {
        id,
        entryId,
        templateId: template.id,
        templateLabel: template.label,
        templateIcon: template.icon,
        status: "loading" as const,
        result: "",
      };
      const shown: Marglet = { ...row, createdAt: Date.now() };
      if (presetId) shown.presetId = presetId;
      const shownBefore = get().activeMargletIdByEntry[entryId] ?? null;
      unwritten.add(id);
      set((state) => ({
        marglets: [...state.marglets.filter((item) => item.id !== id), shown],
        activeMargletIdByEntry: { ...state.activeMargletIdByEntry, [entryId]: id },
      }));
      const stored = api()
        .create({ ...row, presetId: presetId || null })
        .then(
          () => {
            // For the benchmarks: when a new marglet's row is on disk.
            performance.mark("marglets:marglet-row");
            // The record shown holds what the row holds but the creation time's fraction of a
            // second: it is kept rather than drawn again while its answer streams in.
            unwritten.delete(id);
          },
          (error: unknown) => {
            unwritten.delete(id);
            endRun(id);
            console.error("Failed to create marglet:", error);
            // The marglet shown before comes back, as if this one had never been listed.
            set((state) => {
              const marglets = state.marglets.filter((item) => item.id !== id);
              if (state.activeMargletIdByEntry[entryId] !== id) return { marglets };
              const back = marglets.some((item) => item.id === shownBefore)
                ? shownBefore
                : (marglets.filter((item) => item.entryId === entryId).at(-1)?.id ?? null);
              return {
                marglets,
                activeMargletIdByEntry: { ...state.activeMargletIdByEntry, [entryId]: back },
              };
            });
            throw error;
          },
        );
      return { id, stored };
    },

    async removeMarglet(id) {
      const item = get().marglets.find((marglet) => marglet.id === id);
      if (!item) return;
      try {
        await api().delete(id);
      } catch (error) {
        console.error("Failed to delete marglet:", error);
        return;
      }
      set((state) => {
        const marglets = state.marglets.filter((marglet) => marglet.id !== id);
        const entryId = item.entryId;
        if (state.activeMargletIdByEntry[entryId] !== id) return { marglets };
        const newest = marglets.filter((marglet) => marglet.entryId === entryId).at(-1);
        return {
          marglets,
          activeMargletIdByEntry: {
            ...state.activeMargletIdByEntry,
            [entryId]: newest?.id ?? null,
          },
        };
      });
    },

    setActiveMarglet(entryId, id) {
      set((state) => ({
        activeMargletIdByEntry: { ...state.activeMargletIdByEntry, [entryId]: id },
      }));
    },

    appendMargletChunk(id, piece) {
      set((state) => ({
        marglets: replaceOne(state.marglets, id, (item) => ({
          ...item,
          result: item.result + piece,
          status: "streaming",
        })),
      }));
    },

    async updateMargletResult(id, result) {
      try {
        await api().update(id, { result, status: "done" });
      } catch (error) {
        console.error("Failed to update marglet result:", error);
        throw error;
      }
      set((state) => ({
        marglets: replaceOne(state.marglets, id, (item) => ({ ...item, result, status: "done" })),
      }));
    },

    async updateMargletStatus(id, status, error) {
      try {
        await api().update(id, error === undefined ? { status } : { status, error });
      } catch (failure) {
        console.error("Failed to update marglet status:", failure);
        throw failure;
      }
      set((state) => ({
        marglets: replaceOne(state.marglets, id, (item) => {
          const next: Marglet = { ...item, status };
          if (error !== undefined) next.error = error;
          if (status === "loading") next.result = "";
          return next;
        }),
      }));
    },
  };
});
