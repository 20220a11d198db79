// The recorder block as the user sees it: a small card with the state of the recording.
import type { Editor } from "@tiptap/core";
import { NodeViewWrapper, type ReactNodeViewProps } from "@tiptap/react";
import { AlertCircle, Loader2, Square, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent } from "react";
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
  cn,
} from "../ui";
import { RecordingLevelMeter } from "./RecordingLevelMeter";

/** Time since the start as two-digit minutes and seconds; 00:00 without a start. */
export function formatRecordingTimer(startedAt: unknown, now: number): string {
  const start = Number(startedAt);
  const seconds =
    Number.isFinite(start) && start > 0 ? Math.max(0, Math.floor((now - start) / 1000)) : 0;
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

/** Keeps the editor's focus and runs the command on the next turn, whatever it throws. */
function act(run: () => unknown) {
  return {
    onMouseDown: (event: MouseEvent) => event.preventDefault(),
    onClick: () => {
      setTimeout(() => {
        try {
          run();
        } catch {
          // The block reports its own failures.
        }
      }, 0);
    },
  };
}

function useNow(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

function statusText(status: string, errorMessage: unknown): string {
  if (status === "error")
    return typeof errorMessage === "string" && errorMessage ? errorMessage : "Recording failed";
  if (status === "polishing") return "Refining...";
  return "Transcribing...";
}

export function InlineRecorderView({ node, editor }: ReactNodeViewProps) {
  const { id, status, errorMessage, startedAt, confirmDiscard } = node.attrs as {
    id: string | null;
    status: string;
    errorMessage: string | null;
    startedAt: number | null;
    confirmDiscard: boolean;
  };
  const recording = status === "recording";
  const failed = status === "error";
  const now = useNow(recording);
  const timer = formatRecordingTimer(startedAt, now);
  const commands = (target: Editor) => target.commands;
  const blockId = id ?? undefined;
  const card = useRef<HTMLDivElement>(null);
  // A recording just started (a block read back from a note has no start time) comes into view,
  // even when the caret stood at the bottom edge of the window.
  const justStarted = recording && startedAt !== null;
  useEffect(() => {
    if (justStarted) card.current?.scrollIntoView?.({ block: "nearest" });
    // Once, when the block appears.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- not again when the recording ends
  }, []);

  return (
    <NodeViewWrapper
      className="inline-recorder my-3"
      data-recorder-status={status}
      data-recording-id={id ?? ""}
    >
      <div
        ref={card}
        className={cn(
          "w-full max-w-sm rounded-lg border bg-card px-3 py-2 text-card-foreground shadow-sm select-none",
          failed && "border-destructive/40",
        )}
      >
        {/* A narrow column wraps the buttons under the rest instead of pushing them out of the card. */}
        <div className="flex min-h-8 min-w-0 flex-wrap items-center gap-x-2.5 gap-y-1">
          <span className="flex size-4 shrink-0 items-center justify-center" aria-hidden="true">
            {recording ? (
              <span className="relative flex size-2.5">
                <span className="absolute inline-flex size-full animate-ping rounded-full bg-red-500 opacity-75" />
                <span className="relative inline-flex size-2.5 rounded-full bg-red-500" />
              </span>
            ) : failed ? (
              <AlertCircle className="size-4 text-destructive" />
            ) : (
              <Loader2 className="size-4 animate-spin text-muted-foreground" />
            )}
          </span>
          {recording && <RecordingLevelMeter className="overflow-hidden" />}
          <span
            role="status"
            aria-live="polite"
            aria-atomic="true"
            className={cn(
              recording ? "sr-only" : "min-w-0 text-sm text-muted-foreground not-italic",
              // An error is read whole, on a line of its own when the card is narrow; the short
              // progress texts stay on one line.
              failed
                ? "grow basis-40 py-1 break-words text-destructive"
                : !recording && "flex-1 truncate",
            )}
            title={recording ? undefined : statusText(status, errorMessage)}
          >
            {recording ? "" : statusText(status, errorMessage)}
          </span>
          {recording && (
            <span className="shrink-0 text-xs text-muted-foreground tabular-nums">{timer}</span>
          )}
          {recording && (
            <span className="ml-auto flex shrink-0 flex-wrap items-center gap-1">
              <Button
                type="button"
                variant="ghost"
                size="icon"
                className="size-7"
                title="Discard recording (Esc)"
                aria-label="Discard recording"
                {...act(() => commands(editor).requestCancelInlineRecording(blockId))}
              >
                <X />
              </Button>
              <Button
                type="button"
                variant="default"
                size="icon"
                className="size-7"
                title="Stop recording (Ctrl+J)"
                aria-label="Stop recording"
                {...act(() => commands(editor).stopInlineRecording(blockId))}
              >
                <Square className="size-3 fill-current" />
              </Button>
            </span>
          )}
          {failed && (
            <span className="ml-auto flex shrink-0 flex-wrap items-center gap-1">
              <Button
                type="button"
                variant="outline"
                size="sm"
                className="h-7 px-2"
                {...act(() => commands(editor).retryInlinePolish(blockId))}
              >
                Retry
              </Button>
              <Button
                type="button"
                variant="ghost"
                size="icon"
                className="size-7"
                title="Delete"
                aria-label="Delete"
                {...act(() => commands(editor).requestCancelInlineRecording(blockId))}
              >
                <Trash2 />
              </Button>
            </span>
          )}
        </div>
      </div>
      <AlertDialog
        open={Boolean(confirmDiscard)}
        onOpenChange={(open) => {
          if (!open) commands(editor).setInlineRecordingDiscardConfirmation(false, blockId);
        }}
      >
        <AlertDialogContent
          className="max-w-md"
          // Back to the note, so typing, Escape and Ctrl+J go on where they were.
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            if (!editor.isDestroyed) editor.commands.focus();
          }}
        >
          <AlertDialogHeader>
            <AlertDialogTitle>{`Discard recording (${timer})?`}</AlertDialogTitle>
            <AlertDialogDescription>
              This recording will be removed immediately. Stop instead if you want to keep the
              transcript.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Keep recording</AlertDialogCancel>
            <AlertDialogAction
              className={buttonVariants({ variant: "destructive" })}
              onClick={() => commands(editor).cancelInlineRecording(blockId)}
            >
              Discard recording
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </NodeViewWrapper>
  );
}
