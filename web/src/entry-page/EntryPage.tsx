// The inbox route: the selected entry beside its marglets, with the take-deletion and microphone dialogs.
import { useCallback, useMemo, useRef } from "react";
import { markdownToHtml } from "../ai/markdown";
import { useEntries } from "../entries";
import { MargletsPanel } from "../marglets";
import { DeleteTakeDialog, useAudioPlayer, useEntrySegments } from "../takes";
import { useAudioImport, useTranscriptionEvents } from "../transcription";
import type { LeftRecordingNotes } from "../inline-recorder";
import { useEditorContentStore } from "./editorContentStore";
import { EntryPlaceholder } from "./EntryPlaceholder";
import { EntrySplitLayout } from "./EntrySplitLayout";
import { EntryView } from "./EntryView";
import { MicrophonePermissionDialog } from "./MicrophonePermissionDialog";
import { useEntryEditorState } from "./useEntryEditorState";
import { useMargletsPanelToggle } from "./useMargletsPanelToggle";

export function EntryPage() {
  const { entries, selectedEntry, selectedId, updateEntry, reloadEntry } = useEntries();
  const { importAudioFiles } = useAudioImport();
  const audioPlayer = useAudioPlayer();
  const segments = useEntrySegments(selectedId, audioPlayer);
  const editor = useEntryEditorState(selectedEntry, updateEntry, audioPlayer);
  const { showMarglets, toggleMarglets, margletsPanelRef } = useMargletsPanelToggle();

  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;
  const { maybeAutoTitle } = editor;
  // A recording's entry left while it ran: its note as held for a revisit, else as stored.
  const leftNotes = useMemo<LeftRecordingNotes>(
    () => ({
      read: (id) =>
        useEditorContentStore.getState().getPolishedContent(id) ||
        markdownToHtml(
          entriesRef.current.find((entry) => entry.id === id)?.polishedText ?? "",
          "block",
        ),
      write: async (id, html) => {
        useEditorContentStore.getState().setPolishedContent(id, html);
        await updateEntry(id, { polishedText: html });
      },
    }),
    [updateEntry],
  );
  const { reload } = segments;
  const { inlineRecording, micPermissionDialog } = useTranscriptionEvents(selectedId, {
    getEntry: (id) => entriesRef.current.find((entry) => entry.id === id),
    updateEntry,
    onTranscribed: (id, text) => {
      maybeAutoTitle(id, text, { force: true });
      if (id === selectedRef.current) void reload(); // never rejects: a failed load is logged
    },
    notes: leftNotes,
  });

  // The data services rewrite the raw text when a take goes; copy and export read the context's copy.
  const { deleteDialog } = segments;
  const confirmTakeDeletion = useCallback(async () => {
    const id = selectedRef.current;
    await deleteDialog.onConfirm();
    if (id) await reloadEntry(id);
  }, [deleteDialog, reloadEntry]);

  const transcript = selectedEntry?.polishedText || selectedEntry?.rawTextCache || "";

  return (
    <>
      <EntrySplitLayout
        margletsPanelRef={margletsPanelRef}
        editorPanel={
          selectedEntry ? (
            <EntryView
              entry={selectedEntry}
              editor={editor}
              segments={segments}
              audioPlayer={audioPlayer}
              inlineRecording={inlineRecording}
              showMarglets={showMarglets}
              onToggleMarglets={toggleMarglets}
              onImportAudio={() => void importAudioFiles()} // reports its own failures
            />
          ) : (
            <EntryPlaceholder title="Loading entry..." />
          )
        }
        margletsPanel={
          selectedEntry ? (
            <MargletsPanel entryId={selectedEntry.id} transcript={transcript} />
          ) : (
            <EntryPlaceholder title="No entry selected" />
          )
        }
      />
      <DeleteTakeDialog
        open={deleteDialog.open}
        onOpenChange={deleteDialog.onOpenChange}
        takeNumber={deleteDialog.takeNumber}
        onConfirm={() => void confirmTakeDeletion()} // never rejects: each step reports its failure
      />
      <MicrophonePermissionDialog
        open={micPermissionDialog.open}
        onOpenSettings={micPermissionDialog.onOpenSettings}
        onRetry={micPermissionDialog.onRetry}
        onDismiss={micPermissionDialog.onDismiss}
      />
    </>
  );
}
