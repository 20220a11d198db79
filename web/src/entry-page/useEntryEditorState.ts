// The entry view's state around the editor: which view shows, how a note is saved, when a title is
// asked for, and the re-polish of a selection.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Entry, EntryPatch } from "../data/services";
import { useEntries } from "../entries";
import { useSettingsStore } from "../settings/store";
import type { AudioPlayer } from "../takes";
import { reportError } from "../ui/reportError";
import { autoTitleSnippet } from "./text";

export type ViewMode = "polished" | "raw";

/** A save of the note; it belongs to the entry whose panes made it, whatever is selected now. */
export interface SaveRequest {
  polished: string;
  entryId?: string;
}

export interface EntryEditorState {
  viewMode: ViewMode;
  setViewMode(mode: ViewMode): void;
  maybeAutoTitle(entryId: string, text: string, options?: { force?: boolean }): void;
  /** False when the note was not stored. */
  handleEditorSave(request: SaveRequest): Promise<boolean>;
  handleRepolishSelection(text: string): Promise<string>;
}

export function useEntryEditorState(
  entry: Entry | null,
  updateEntry: (id: string, patch: EntryPatch) => Promise<boolean | void>,
  audioPlayer: Pick<AudioPlayer, "stop">,
): EntryEditorState {
  const { requestAutoTitle } = useEntries();
  const [viewMode, setViewMode] = useState<ViewMode>("polished");
  const entryRef = useRef(entry);
  entryRef.current = entry;
  const isInitialized = useSettingsStore((state) => state.isInitialized);

  const entryId = entry?.id ?? null;
  useEffect(() => {
    setViewMode("polished");
  }, [entryId]);

  const { stop } = audioPlayer;
  useEffect(() => {
    if (viewMode !== "raw") stop();
  }, [viewMode, stop]);

  const maybeAutoTitle = useCallback(
    (id: string, text: string, options: { force?: boolean } = {}) => {
      const snippet = autoTitleSnippet(text, options.force === true);
      if (snippet === null) return;
      requestAutoTitle(id, snippet).catch((error: unknown) =>
        reportError("Failed to generate a title", error),
      );
    },
    [requestAutoTitle],
  );

  const handleEditorSave = useCallback(
    async ({ polished, entryId: owner }: SaveRequest) => {
      const id = owner ?? entryRef.current?.id;
      if (!id) return true;
      if ((await updateEntry(id, { polishedText: polished })) === false) return false;
      maybeAutoTitle(id, polished, { force: false });
      return true;
    },
    [updateEntry, maybeAutoTitle],
  );

  // A note that is there already asks with force, once the settings are known.
  useEffect(() => {
    if (!entry || !isInitialized) return;
    const note = entry.polishedText ?? "";
    if (note.trim() !== "") maybeAutoTitle(entry.id, note, { force: true });
  }, [entry, isInitialized, maybeAutoTitle]);

  const handleRepolishSelection = useCallback(async (text: string) => {
    const current = entryRef.current;
    if (!current) return text;
    return window.electronAPI.ai.polishSelection({
      text,
      processingConfig: current.processingConfig ?? null,
    });
  }, []);

  return { viewMode, setViewMode, maybeAutoTitle, handleEditorSave, handleRepolishSelection };
}
