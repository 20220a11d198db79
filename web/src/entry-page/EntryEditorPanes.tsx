// The two panes of one entry: the note in the editor and the takes with their segments. Built anew for
// each entry; the note's changes go to the run's note saves, and a pending one is written when it goes.
import { use, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { markdownToHtml } from "../ai/markdown";
import { getActivePolishedEditor, PolishedEditor, type InlineRecordingCallbacks } from "../editor";
import { TakesPane, type TakesPaneProps } from "../takes";
import { afterPaint, cn } from "../ui";
import { useEditorContentStore } from "./editorContentStore";
import { noteSaves } from "./noteSaves";
import { NOTE_PANE, NOTE_TAB, TRANSCRIPT_PANE, TRANSCRIPT_TAB } from "./paneIds";
import { formatElapsedMinutes } from "./text";
import type { SaveRequest, ViewMode } from "./useEntryEditorState";

export { SAVE_DELAY_MS } from "./noteSaves";

/** After the note's first frame, the wait before checking whether the stored note is written differently. */
export const WRITE_BACK_CHECK_MS = 500;

/** The note's own inputs; the rest is handed through to the takes pane. */
export interface EntryEditorPanesProps extends Omit<TakesPaneProps, "className"> {
  entryId: string;
  rawText: string;
  polishedText: string;
  /** Answers false (or rejects) when the note was not stored. */
  onSave(request: SaveRequest): boolean | void | Promise<boolean | void>;
  loadingPhase?: "transcribing" | null;
  loadingStartedAt?: number | null;
  viewMode: ViewMode;
  inlineRecording?: InlineRecordingCallbacks;
  onRepolishSelection?(text: string): Promise<string>;
}

function TranscribingBand({ startedAt }: { startedAt: number | null | undefined }) {
  const known = typeof startedAt === "number" && Number.isFinite(startedAt);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!known) return;
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [known]);
  return (
    <div className="shrink-0 border-b px-6 py-3" data-testid="transcribing-band">
      <div className="mx-auto max-w-3xl">
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <span
            aria-hidden="true"
            className="size-3.5 animate-spin rounded-full border-2 border-muted-foreground/30 border-t-muted-foreground"
          />
          <span>Transcribing...</span>
          {known && <span className="tabular-nums">{formatElapsedMinutes(now - startedAt)}</span>}
        </div>
        <div className="mt-3 space-y-2" aria-hidden="true">
          <div className="h-3 w-full animate-pulse rounded bg-muted" />
          <div className="h-3 w-5/6 animate-pulse rounded bg-muted" />
          <div className="h-3 w-3/4 animate-pulse rounded bg-muted" />
        </div>
      </div>
    </div>
  );
}

export function EntryEditorPanes({
  entryId,
  polishedText,
  onSave,
  loadingPhase,
  loadingStartedAt,
  viewMode,
  inlineRecording,
  onRepolishSelection,
  segments,
  onSeek,
  onDeleteTake,
  activeFileId,
  currentTime,
  isPlaying,
  onPlay,
  onPause,
  onRecord,
  onImportAudio,
}: EntryEditorPanesProps) {
  const converted = useMemo(() => markdownToHtml(polishedText, "block"), [polishedText]);
  // A Markdown note shown before the converter is in waits for it (the page preloads it early).
  const initialNote = typeof converted === "string" ? converted : use(converted);
  const store = useEditorContentStore;
  // Once the store holds a note for the entry, the pane keeps to it; until then it follows the entry.
  const holds = useEditorContentStore((state) => Boolean(state.polishedContent[entryId]));
  const heldRef = useRef<string | null>(null);
  if (heldRef.current === null && holds) {
    heldRef.current = store.getState().getPolishedContent(entryId);
  }
  const content = heldRef.current ?? initialNote;

  useEffect(() => {
    if (initialNote !== "" && store.getState().getPolishedContent(entryId) === "") {
      store.getState().setPolishedContent(entryId, initialNote);
    }
  }, [entryId, initialNote, store]);

  const onSaveRef = useRef(onSave);
  onSaveRef.current = onSave;
  useEffect(() => {
    noteSaves.setWriter((id, html) => onSaveRef.current({ polished: html, entryId: id }));
  }, []);

  const edited = useRef(false);
  const onUpdate = useCallback(
    (html: string) => {
      edited.current = true;
      store.getState().setPolishedContent(entryId, html);
      noteSaves.change(entryId, html);
    },
    [entryId, store],
  );

  // A stored note the editor writes differently (Markdown, foreign or unsafe HTML) is saved back as
  // the editor has it, like any change. Writing out a long note takes a while, so it is checked once
  // the note has been painted and the page has settled, not in the way of the first frame or the
  // first keys; a note changed before then is saved as the editor has it anyway.
  useEffect(() => {
    return afterPaint(() => {
      const editor = getActivePolishedEditor();
      if (!editor || editor.isDestroyed || content === "" || edited.current) return;
      const html = editor.getHTML();
      if (html !== content) onUpdate(html);
    }, WRITE_BACK_CHECK_MS);
    // Once, for the note the pane opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- later notes come from the editor itself
  }, []);

  // Leaving the entry (or the page) writes a pending change at once.
  useEffect(
    () => () => {
      // Never rejects: a failed write stays unsaved and is reported by the saves.
      if (noteSaves.isUnsaved(entryId)) void noteSaves.flush(entryId);
    },
    [entryId],
  );

  const noteShown = viewMode === "polished";
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {loadingPhase === "transcribing" && <TranscribingBand startedAt={loadingStartedAt} />}
      <div
        className={cn("min-h-0 flex-1", !noteShown && "hidden")}
        data-pane="note"
        id={NOTE_PANE}
        role="tabpanel"
        aria-labelledby={NOTE_TAB}
      >
        <PolishedEditor
          content={content}
          onUpdate={onUpdate}
          editable={noteShown}
          inlineRecording={inlineRecording}
          onRepolishSelection={onRepolishSelection}
        />
      </div>
      <div
        className={cn("min-h-0 flex-1", noteShown && "hidden")}
        data-pane="transcript"
        id={TRANSCRIPT_PANE}
        role="tabpanel"
        aria-labelledby={TRANSCRIPT_TAB}
      >
        <TakesPane
          segments={segments}
          onSeek={onSeek}
          onDeleteTake={onDeleteTake}
          activeFileId={activeFileId}
          currentTime={currentTime}
          isPlaying={isPlaying}
          onPlay={onPlay}
          onPause={onPause}
          onRecord={onRecord}
          onImportAudio={onImportAudio}
        />
      </div>
    </div>
  );
}
