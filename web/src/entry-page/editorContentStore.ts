// The note of every entry as the editor last had it, for the whole run: a revisited entry starts from
// it, and a pane taken down with a save pending saves it from here.
import { create } from "zustand";

interface EditorContentState {
  polishedContent: Record<string, string>;
  pendingSaves: Set<string>;
  setPolishedContent(entryId: string, html: string): void;
  /** "" when nothing is held. */
  getPolishedContent(entryId: string): string;
  markPendingSave(entryId: string): void;
  clearPendingSave(entryId: string): void;
}

export const useEditorContentStore = create<EditorContentState>((set, get) => ({
  polishedContent: {},
  pendingSaves: new Set(),
  setPolishedContent: (entryId, html) =>
    set(({ polishedContent }) =>
      polishedContent[entryId] === html
        ? {}
        : { polishedContent: { ...polishedContent, [entryId]: html } },
    ),
  getPolishedContent: (entryId) => get().polishedContent[entryId] ?? "",
  markPendingSave: (entryId) =>
    set(({ pendingSaves }) =>
      pendingSaves.has(entryId) ? {} : { pendingSaves: new Set(pendingSaves).add(entryId) },
    ),
  clearPendingSave: (entryId) =>
    set(({ pendingSaves }) => {
      if (!pendingSaves.has(entryId)) return {};
      const next = new Set(pendingSaves);
      next.delete(entryId);
      return { pendingSaves: next };
    }),
}));
