// Importing audio files: each becomes a new entry, and their transcriptions run one after another.
import { useCallback, useRef } from "react";
import { showErrorToast, showSuccessToast } from "../ui/toasts";
import { useEntries } from "../entries";
import { reportError } from "../ui/reportError";
import { useTranscriptionProgressStore } from "./progressStore";
import { claimTranscriptionRun } from "./runsOfThisPage";
import { transcriptionService } from "./service";
import { waitForTranscription } from "./wait";

export interface QueueItem {
  entryId: string;
  filePath: string;
  fileId: string;
}

const displayName = (path: string) =>
  path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

function errorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : "Unknown error";
}

export function useAudioImport() {
  const entries = useEntries();
  const latest = useRef(entries);
  latest.current = entries;
  const queue = useRef<QueueItem[]>([]);
  const running = useRef(false);

  const setError = useCallback(async (entryId: string) => {
    try {
      await latest.current.updateEntry(entryId, { status: "error" });
    } catch {
      // The entry shows its old status; nothing more to do.
    }
  }, []);

  const runQueue = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      while (queue.current.length > 0) {
        const item = queue.current[0]!;
        useTranscriptionProgressStore.getState().startTracking(item.entryId);
        // Registered before the run starts, so no outcome can slip past.
        const outcome = waitForTranscription(item.entryId, item.fileId);
        // run() returns at once and never rejects: the outcome comes as an event, awaited below.
        void transcriptionService.run(item.filePath, item.entryId, {
          fileId: item.fileId,
          persist: true,
          preserveFile: true,
        });
        try {
          await outcome;
        } catch (error) {
          console.error(`[AudioImport] Transcription failed for entry ${item.entryId}:`, error);
          await setError(item.entryId);
        }
        queue.current.shift();
      }
    } finally {
      running.current = false;
    }
  }, [setError]);

  /** Never rejects: a failure to open the file dialog is reported here. */
  const importAudioFiles = useCallback(async () => {
    const api = window.electronAPI;
    let paths: string[];
    try {
      paths = await api.files.selectAudioFiles();
    } catch (error) {
      reportError("Failed to choose audio files", error, { toast: "Audio import failed" });
      return;
    }
    if (paths.length === 0) return;
    const notes: string[] = [];
    const queued: QueueItem[] = [];
    for (const [index, path] of paths.entries()) {
      const name = displayName(path);
      try {
        const { createEntry, selectEntry } = latest.current;
        // Its run is this page's from the moment the entry exists.
        const id = crypto.randomUUID();
        claimTranscriptionRun(id);
        const entry = await createEntry({
          id,
          status: "processing",
          rawTextCache: "",
          polishedText: "",
        });
        if (!entry) {
          notes.push(`${name}: Failed to create entry`);
          continue;
        }
        if (index === 0) selectEntry(entry.id);
        const imported = await api.audio.importFile(entry.id, path);
        if (!imported.success || !imported.fileId || !imported.filePath) {
          notes.push(`${name}: ${(!imported.success && imported.error) || "Import failed"}`);
          await setError(entry.id);
          continue;
        }
        queued.push({ entryId: entry.id, filePath: imported.filePath, fileId: imported.fileId });
      } catch (error) {
        notes.push(`${name}: ${errorMessage(error)}`);
      }
    }
    if (notes.length > 0) {
      console.warn("[AudioImport] Import errors:", notes);
      showErrorToast("Audio import failed", notes.join("\n"), {
        id: "audio-import-error",
        fallbackMessage: "One or more selected audio files could not be imported.",
      });
    }
    if (queued.length > 0) {
      queue.current.push(...queued);
      showSuccessToast(
        "Audio import started",
        queued.length === 1
          ? "The selected file is queued for transcription."
          : `${queued.length} files are queued for transcription.`,
        { id: "audio-import-started" },
      );
      void runQueue(); // never rejects: each item's failure is caught inside
    }
  }, [runQueue, setError]);

  return { importAudioFiles };
}
