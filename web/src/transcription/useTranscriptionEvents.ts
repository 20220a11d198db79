// What the page does when a transcription moves on: progress in the list, the entry's status and
// note, and a toast when it fails.
import { useEffect, useRef } from "react";
import { markdownToHtml } from "../ai/markdown";
import type { TranscriptionListener } from "./types";
import type { Entry, EntryPatch } from "../data/services";
import { showErrorToast } from "../ui/toasts";
import { useTranscriptionProgressStore } from "./progressStore";
import { transcriptionService } from "./service";
import {
  useInlineRecording,
  type InlineRecording,
  type LeftRecordingNotes,
} from "../inline-recorder";

export interface TranscriptionEventCallbacks {
  getEntry(entryId: string): Entry | undefined | null;
  updateEntry(entryId: string, patch: EntryPatch): Promise<unknown>;
  onTranscribed?(entryId: string, text: string): void;
  /** The notes a recording ends in when its entry was left while it ran. */
  notes?: LeftRecordingNotes;
}

type Role = "page" | "background";

// Exactly one mounted handler acts on each event: an entry page's when one is mounted, else the
// shell's background handler, so an import finishes even while no entry page is on screen.
const pageHandlers: symbol[] = [];

function handles(role: Role, token: symbol): boolean {
  return role === "page" ? pageHandlers[0] === token : pageHandlers.length === 0;
}

function useHandler(role: Role, callbacks: TranscriptionEventCallbacks): void {
  const latest = useRef(callbacks);
  latest.current = callbacks;

  useEffect(() => {
    const token = Symbol(role);
    if (role === "page") pageHandlers.push(token);
    const progress = () => useTranscriptionProgressStore.getState();
    const listener: TranscriptionListener = (_channel, event) => {
      const entryId = event.entryId;
      if (!entryId || !handles(role, token)) return;
      const { getEntry, updateEntry, onTranscribed } = latest.current;
      if (event.type === "status") {
        if (event.message !== "converting" && event.message !== "transcribing") return;
        if (typeof event.progress === "number" && event.progress > 0) {
          progress().setProgress(entryId, event.progress);
        } else if (!(entryId in progress().entries)) {
          progress().startTracking(entryId);
        }
      } else if (event.type === "error") {
        progress().clearProgress(entryId);
        void updateEntry(entryId, { status: "error" }); // never rejects: the context reports it
        const described = event.error || (event as { message?: string }).message;
        showErrorToast("Transcription failed", described, {
          id: `transcription-error-${entryId}`,
          fallbackMessage: "Could not transcribe the audio.",
        });
      } else if (event.type === "success") {
        const text = event.result?.text ?? "";
        void (async () => {
          if (text === "") {
            console.warn(`[Transcription] Empty transcript for entry ${entryId}, marking as done`);
            await updateEntry(entryId, { status: "done" });
            progress().clearProgress(entryId);
            return;
          }
          // The raw text cache is the save's: it spans every take of the entry, not this one.
          const noteNow = () => getEntry(entryId)?.polishedText ?? "";
          let polishedText = noteNow();
          if (polishedText.trim() === "") {
            // The converter is in by now as a rule (the page preloads it): then nothing waits here.
            const converted = markdownToHtml(text, "block");
            if (typeof converted === "string") {
              polishedText = converted;
            } else {
              const html = await converted;
              // A note written while the converter loaded is kept.
              polishedText = noteNow().trim() !== "" ? noteNow() : html;
            }
          }
          await updateEntry(entryId, { polishedText, status: "done" });
          progress().clearProgress(entryId);
          onTranscribed?.(entryId, text);
        })();
      }
    };
    transcriptionService.onProgress(listener);
    return () => {
      transcriptionService.offProgress(listener);
      const at = pageHandlers.indexOf(token);
      if (at >= 0) pageHandlers.splice(at, 1);
    };
  }, [role]);
}

/**
 * The entry page's handling of transcription events (events of every entry, not only the shown one),
 * and the inline recorder of the entry on screen (`entryId`).
 */
export function useTranscriptionEvents(
  entryId: string | null,
  callbacks: TranscriptionEventCallbacks,
): InlineRecording {
  useHandler("page", callbacks);
  return useInlineRecording(entryId, callbacks.notes);
}

/** The shell's handling while no entry page is mounted; it steps back while one is. */
export function useBackgroundTranscriptionEvents(callbacks: TranscriptionEventCallbacks): void {
  useHandler("background", callbacks);
}
