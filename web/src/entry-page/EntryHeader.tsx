// The entry's top bar: title, the Note/Transcript switch, the marglets toggle and the actions menu.
import {
  AudioLines,
  MoreHorizontal,
  NotebookPen,
  PanelRightClose,
  PanelRightOpen,
} from "lucide-react";
import { useRef, useState } from "react";
import type { Entry } from "../data/services";
import { useEntries } from "../entries";
import { exportEntryAsMarkdown } from "../takes";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  Button,
  buttonVariants,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  Separator,
  SidebarTrigger,
  Tabs,
  TabsList,
  TabsTrigger,
} from "../ui";
import { copyNote, copyTranscript } from "./copyActions";
import { useEditorContentStore } from "./editorContentStore";
import { EntryTitleEditor } from "./EntryTitleEditor";
import { UnsavedMarker } from "./UnsavedMarker";
import { NOTE_PANE, NOTE_TAB, TRANSCRIPT_PANE, TRANSCRIPT_TAB } from "./paneIds";
import { hasVisibleText } from "./text";
import type { ViewMode } from "./useEntryEditorState";

export interface EntryHeaderProps {
  entry: Entry;
  viewMode: ViewMode;
  onViewModeChange(mode: ViewMode): void;
  showMarglets: boolean;
  onToggleMarglets(): void;
  onRecord(): void;
}

/** The note as the editor holds it, else as stored. */
function currentNote(entry: Entry): string {
  return useEditorContentStore.getState().getPolishedContent(entry.id) || entry.polishedText || "";
}

export function EntryHeader({
  entry,
  viewMode,
  onViewModeChange,
  showMarglets,
  onToggleMarglets,
  onRecord,
}: EntryHeaderProps) {
  const { updateEntry, deleteEntry, restoreEntry, hardDeleteEntry } = useEntries();
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const marglets = showMarglets ? "Hide Marglets" : "Show Marglets";

  return (
    <header className="@container shrink-0 border-b">
      {/* A narrow column puts the switch and the actions on a second row instead of cutting them off. */}
      <div className="flex h-14 items-center gap-2 px-3 @max-[20rem]:h-auto @max-[20rem]:flex-wrap @max-[20rem]:gap-1.5 @max-[20rem]:px-2 @max-[20rem]:py-2">
        <SidebarTrigger className="shrink-0" />
        <Separator orientation="vertical" className="h-4 shrink-0 @max-[20rem]:hidden" />
        <h1 className="min-w-0 flex-1 @max-[20rem]:basis-[calc(100%-2.25rem)]">
          <EntryTitleEditor
            title={entry.title}
            // Never rejects: the entries context reports its own failures.
            onCommit={(title) => void updateEntry(entry.id, { title })}
          />
        </h1>
        <UnsavedMarker entryId={entry.id} />
        <Tabs
          value={viewMode}
          onValueChange={(value) => onViewModeChange(value as ViewMode)}
          className="shrink-0"
        >
          <TabsList className="h-8">
            <TabsTrigger
              value="polished"
              className="gap-1.5 px-2.5 py-0.5 text-xs @max-[20rem]:px-1.5"
              title="Note"
              id={NOTE_TAB}
              aria-controls={NOTE_PANE}
            >
              <NotebookPen className="size-3.5 @min-[25rem]:hidden" aria-hidden="true" />
              <span className="sr-only @min-[25rem]:not-sr-only">Note</span>
            </TabsTrigger>
            <TabsTrigger
              value="raw"
              className="gap-1.5 px-2.5 py-0.5 text-xs @max-[20rem]:px-1.5"
              title="Transcript"
              id={TRANSCRIPT_TAB}
              aria-controls={TRANSCRIPT_PANE}
            >
              <AudioLines className="size-3.5 @min-[25rem]:hidden" aria-hidden="true" />
              <span className="sr-only @min-[25rem]:not-sr-only">Transcript</span>
            </TabsTrigger>
          </TabsList>
        </Tabs>
        <div className="ml-auto flex shrink-0 items-center gap-0.5">
          <Button
            variant="ghost"
            size="icon"
            className="size-8 @max-[20rem]:size-7"
            title={showMarglets ? "Hide Marglets (Zen Mode)" : "Show Marglets"}
            onClick={onToggleMarglets}
          >
            {showMarglets ? <PanelRightClose /> : <PanelRightOpen />}
            <span className="sr-only">{marglets}</span>
          </Button>
          <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
            <DropdownMenuTrigger asChild>
              <Button variant="ghost" size="icon" className="size-8 @max-[20rem]:size-7">
                <MoreHorizontal />
                <span className="sr-only">More actions</span>
              </Button>
            </DropdownMenuTrigger>
            {menuOpen && (
              <EntryActions
                entry={entry}
                onRecord={onRecord}
                // These never reject: the entries context reports its own failures.
                onTrash={() => void deleteEntry(entry.id)}
                onRestore={() => void restoreEntry(entry.id)} // as above
                onDeletePermanently={() => setConfirmDelete(true)}
              />
            )}
          </DropdownMenu>
        </div>
      </div>
      <AlertDialog open={confirmDelete} onOpenChange={setConfirmDelete}>
        <AlertDialogContent className="max-w-md">
          <AlertDialogHeader>
            <AlertDialogTitle>Delete permanently?</AlertDialogTitle>
            <AlertDialogDescription>
              {`"${entry.title}" will be permanently removed from this device, including its transcript segments and audio files. This action cannot be undone.`}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction
              className={buttonVariants({ variant: "destructive" })}
              onClick={() => {
                setConfirmDelete(false);
                void hardDeleteEntry(entry.id); // never rejects: the context reports it
              }}
            >
              Delete
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </header>
  );
}

interface EntryActionsProps {
  entry: Entry;
  onRecord(): void;
  onTrash(): void;
  onRestore(): void;
  onDeletePermanently(): void;
}

/** Built when the menu opens, so what it enables follows the note as it is then. */
function EntryActions({
  entry,
  onRecord,
  onTrash,
  onRestore,
  onDeletePermanently,
}: EntryActionsProps) {
  const note = currentNote(entry);
  const raw = entry.rawTextCache ?? "";
  const noteVisible = hasVisibleText(note);
  const rawVisible = hasVisibleText(raw);
  // Record puts the focus in the note for the recorder (Escape, Ctrl+J); the closing menu must not hand
  // it back to its button afterwards, which it may do after the recorder has started.
  const recordChosen = useRef(false);
  return (
    <DropdownMenuContent
      align="end"
      className="w-52"
      onCloseAutoFocus={(event) => {
        if (recordChosen.current) event.preventDefault();
      }}
    >
      <DropdownMenuItem
        onSelect={() => {
          recordChosen.current = true;
          onRecord();
        }}
      >
        Record
      </DropdownMenuItem>
      {/* Copying and exporting never reject: each shows its own failure. */}
      <DropdownMenuItem disabled={!noteVisible} onSelect={() => void copyNote(note)}>
        Copy note
      </DropdownMenuItem>
      {/* As above. */}
      <DropdownMenuItem disabled={!rawVisible} onSelect={() => void copyTranscript(raw)}>
        Copy transcript
      </DropdownMenuItem>
      <DropdownMenuItem
        disabled={!noteVisible && !rawVisible}
        onSelect={() => void exportEntryAsMarkdown({ ...entry, polishedText: note })} // as above
      >
        Export as Markdown…
      </DropdownMenuItem>
      <DropdownMenuSeparator />
      {entry.status === "deleted" ? (
        <>
          <DropdownMenuItem onSelect={onRestore}>Restore from trash</DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem
            className="text-destructive focus:bg-destructive/10 focus:text-destructive"
            onSelect={onDeletePermanently}
          >
            Delete permanently
          </DropdownMenuItem>
        </>
      ) : (
        <DropdownMenuItem onSelect={onTrash}>Send to trash</DropdownMenuItem>
      )}
    </DropdownMenuContent>
  );
}
