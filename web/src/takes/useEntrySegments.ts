// The selected entry's transcript segments, and the deletion of a take with its confirmation.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AudioPlayer } from "./useAudioPlayer";

export interface Segment {
  id: string;
  /** The take. */
  fileId: string;
  /** Seconds. */
  start: number;
  end: number;
  text: string;
  audioFile?: { id: string; createdAt: string };
}

export interface DeleteDialogState {
  open: boolean;
  /** 0 when no take is chosen. */
  takeNumber: number;
  onOpenChange(open: boolean): void;
  onConfirm(): Promise<void>;
}

export interface EntrySegments {
  segments: Segment[];
  reload(): Promise<void>;
  onDeleteTake(fileId: string, takeNumber: number): void;
  deleteDialog: DeleteDialogState;
}

interface SegmentRow {
  id: string;
  fileId: string;
  start: number;
  end: number;
  text: string;
  audioFile?: { id: string; createdAt: string } | null;
}

function toSegment(row: SegmentRow): Segment {
  const segment: Segment = {
    id: row.id,
    fileId: row.fileId,
    start: row.start,
    end: row.end,
    text: row.text,
  };
  if (row.audioFile)
    segment.audioFile = { id: row.audioFile.id, createdAt: row.audioFile.createdAt };
  return segment;
}

interface DialogTarget {
  open: boolean;
  fileId: string | null;
  takeNumber: number | null;
}

const CLOSED: DialogTarget = { open: false, fileId: null, takeNumber: null };

// An empty list stays the same array: a new one would draw the whole entry page again just after
// a note without takes opens.
const keepEmpty = (next: Segment[]) => (current: Segment[]) =>
  current.length === 0 && next.length === 0 ? current : next;

export function useEntrySegments(
  entryId: string | null | undefined,
  player: Pick<AudioPlayer, "activeFileId" | "stop">,
): EntrySegments {
  const [segments, setSegments] = useState<Segment[]>([]);
  const [dialog, setDialog] = useState<DialogTarget>(CLOSED);
  const entryRef = useRef(entryId ?? null);
  entryRef.current = entryId ?? null;
  const playerRef = useRef(player);
  playerRef.current = player;
  // Only the newest load may set the list, so a slow answer for an earlier entry is dropped.
  const loads = useRef(0);

  const load = useCallback(async (id: string | null) => {
    const load = ++loads.current;
    if (id === null) {
      setSegments(keepEmpty([]));
      return;
    }
    let next: Segment[] = [];
    try {
      const rows = (await window.electronAPI.audio.getSegmentsForEntry(id)) as SegmentRow[];
      next = rows.map(toSegment);
    } catch (error) {
      console.error("Failed to load segments:", error);
    }
    if (load === loads.current) setSegments(keepEmpty(next));
  }, []);

  useEffect(() => {
    void load(entryId ?? null); // never rejects: a failed load is logged
  }, [entryId, load]);

  const reload = useCallback(() => load(entryRef.current), [load]);

  const onDeleteTake = useCallback((fileId: string, takeNumber: number) => {
    setDialog({ open: true, fileId, takeNumber });
  }, []);

  const onOpenChange = useCallback((open: boolean) => {
    setDialog((current) => (open ? { ...current, open: true } : CLOSED));
  }, []);

  const dialogRef = useRef(dialog);
  dialogRef.current = dialog;

  const onConfirm = useCallback(async () => {
    const { fileId, takeNumber } = dialogRef.current;
    const id = entryRef.current;
    setDialog(CLOSED);
    if (!id || !fileId || !takeNumber) return;
    if (playerRef.current.activeFileId === fileId) playerRef.current.stop();
    try {
      await window.electronAPI.audio.deleteFilePhysically(fileId);
    } catch (error) {
      console.error("Failed to delete take:", error);
      window.alert(`Failed to delete Take ${takeNumber}. Please try again.`);
      return;
    }
    // The list of the entry shown now, which may no longer be the one the take belonged to.
    await load(entryRef.current);
  }, [load]);

  return {
    segments,
    reload,
    onDeleteTake,
    deleteDialog: {
      open: dialog.open,
      takeNumber: dialog.takeNumber ?? 0,
      onOpenChange,
      onConfirm,
    },
  };
}
