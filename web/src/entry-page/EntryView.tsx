// One entry: its header fixed at the top; below it, scrolling, the meta bar and the two panes.
import { useCallback } from "react";
import type { Entry } from "../data/services";
import { getActivePolishedEditor, type InlineRecordingCallbacks } from "../editor";
import type { AudioPlayer, EntrySegments } from "../takes";
import { useTranscriptionProgressStore } from "../transcription/progressStore";
import { EntryEditorPanes } from "./EntryEditorPanes";
import { EntryHeader } from "./EntryHeader";
import { EntryMetaBar } from "./EntryMetaBar";
import type { EntryEditorState } from "./useEntryEditorState";

export interface EntryViewProps {
  entry: Entry;
  editor: EntryEditorState;
  segments: EntrySegments;
  audioPlayer: AudioPlayer;
  inlineRecording?: InlineRecordingCallbacks;
  showMarglets: boolean;
  onToggleMarglets(): void;
  onImportAudio(): void;
}

/** The note view, then on the next frame the mounted note editor starts recording at its caret. */
export function useRecordAction(setViewMode: EntryEditorState["setViewMode"]) {
  return useCallback(() => {
    setViewMode("polished");
    requestAnimationFrame(() => {
      const active = getActivePolishedEditor();
      if (!active || active.isDestroyed) return;
      active.commands.focus();
      active.commands.startInlineRecording();
    });
  }, [setViewMode]);
}

export function EntryView({
  entry,
  editor,
  segments,
  audioPlayer,
  inlineRecording,
  showMarglets,
  onToggleMarglets,
  onImportAudio,
}: EntryViewProps) {
  const onRecord = useRecordAction(editor.setViewMode);
  const startedAt = useTranscriptionProgressStore(
    (state) => state.entries[entry.id]?.startedAt ?? null,
  );
  const transcribing = entry.status === "processing";
  return (
    <div className="flex h-full min-h-0 flex-col">
      <EntryHeader
        entry={entry}
        viewMode={editor.viewMode}
        onViewModeChange={editor.setViewMode}
        showMarglets={showMarglets}
        onToggleMarglets={onToggleMarglets}
        onRecord={onRecord}
      />
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">
        <EntryMetaBar entry={entry} />
        <EntryEditorPanes
          key={entry.id}
          entryId={entry.id}
          rawText={entry.rawTextCache ?? ""}
          polishedText={entry.polishedText ?? ""}
          onSave={editor.handleEditorSave}
          loadingPhase={transcribing ? "transcribing" : null}
          loadingStartedAt={transcribing ? startedAt : null}
          viewMode={editor.viewMode}
          inlineRecording={inlineRecording}
          onRepolishSelection={editor.handleRepolishSelection}
          segments={segments.segments}
          onSeek={audioPlayer.seek}
          onDeleteTake={segments.onDeleteTake}
          activeFileId={audioPlayer.activeFileId}
          currentTime={audioPlayer.currentTime}
          isPlaying={audioPlayer.isPlaying}
          onPlay={audioPlayer.play}
          onPause={audioPlayer.pause}
          onRecord={onRecord}
          onImportAudio={onImportAudio}
        />
      </div>
    </div>
  );
}
