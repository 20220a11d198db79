// The entry page's side of the recorder block: the microphone gate with its dialog, and the dictation
// that records a take into the entry and hands its transcript back to the block that asked. Leaving
// the entry stops its recording; the transcript then lands in that entry's note all the same.
import { useCallback, useMemo, useRef, useState } from "react";
import { showErrorToast } from "../ui/toasts";
import { useDictation, type DictationHandlers } from "../capture";
import { getActivePolishedEditor } from "../ui/activeEditor";
import { useSettingsStore } from "../settings/store";
import { findRecorderBlock, insertTranscript } from "./extension";
import { reportError as reportPageError } from "../ui/reportError";
import { changeStoredBlock, type StoredBlockChange } from "./storedNote";
import type { InlineRecordingCallbacks, RecordingGateAnswer, RecordingHostArgs } from "./types";

export const INLINE_RECORDING_TEXTS = {
  toastTitle: "Recording unavailable",
  toastFallback: "Could not start recording.",
  busy: "Another recording is still in progress.",
  unconfirmed: "Microphone access could not be confirmed.",
  noEntry: "Cannot start inline recording: No entry ID provided",
  noRecording: "No recording available",
  micMissingTitle: "Chosen microphone not found",
  micMissing: "Recording from the default microphone instead.",
} as const;
export const INLINE_RECORDING_TOAST_ID = "inline-recording-error";

export interface MicPermissionDialogState {
  open: boolean;
  onOpenSettings(): void;
  onRetry(): void;
  onDismiss(): void;
}

export interface InlineRecording {
  inlineRecording: InlineRecordingCallbacks;
  isRecording: boolean;
  isTranscribing: boolean;
  duration: number;
  error: string | null;
  micPermissionDialog: MicPermissionDialogState;
}

/** Where a recording whose entry was left ends: the entry's note as stored and as held for a revisit. */
export interface LeftRecordingNotes {
  /** The entry's note as HTML, "" when it has none; a promise while its Markdown awaits the converter. */
  read(entryId: string): string | Promise<string>;
  write(entryId: string, html: string): Promise<void>;
}

/** A recording this page runs: its block, the entry that receives the take, and its editor. */
interface ActiveRecording {
  recordingId: string;
  entryId: string;
  handlers: DictationHandlers;
  pending: { resolve(value: { transcript: string }): void; reject(error: Error): void } | null;
  /** Its editor went away (another entry was opened): the outcome goes to the stored note. */
  left: boolean;
}

function reportError(message: string) {
  console.error("Inline recording error:", message);
  showErrorToast(INLINE_RECORDING_TEXTS.toastTitle, message, {
    id: INLINE_RECORDING_TOAST_ID,
    fallbackMessage: INLINE_RECORDING_TEXTS.toastFallback,
  });
}

// Chosen microphones found missing in this run of the program; each is reported once.
const missingReported = new Set<string>();

function reportDeviceFallback(deviceId: string) {
  console.warn(`The chosen microphone (${deviceId}) is not available; recording from the default.`);
  if (missingReported.has(deviceId)) return;
  missingReported.add(deviceId);
  showErrorToast(INLINE_RECORDING_TEXTS.micMissingTitle, INLINE_RECORDING_TEXTS.micMissing, {
    id: "microphone-missing",
  });
}

/** The microphone chosen in the settings, or none for the system's default. */
function chosenMicrophone(): string | undefined {
  const id = useSettingsStore.getState().audioConfig?.microphoneId;
  return id && id !== "default" ? id : undefined;
}

export function useInlineRecording(
  entryId: string | null | undefined,
  notes?: LeftRecordingNotes,
): InlineRecording {
  const entryRef = useRef(entryId ?? null);
  entryRef.current = entryId ?? null;
  const notesRef = useRef(notes);
  notesRef.current = notes;
  // One recording at a time in the editor on screen, from the start of its gate until its transcript or failure.
  const active = useRef<ActiveRecording | null>(null);
  const gateOpen = useRef(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const dialogAnswer = useRef<((answer: RecordingGateAnswer) => void) | null>(null);

  /** A left recording's block in the note: in the editor when its entry is open again, else as stored. */
  const changeLeftBlock = useCallback(async (run: ActiveRecording, change: StoredBlockChange) => {
    const editor = getActivePolishedEditor();
    if (
      editor &&
      !editor.isDestroyed &&
      findRecorderBlock(editor.state.doc, run.recordingId, "own")
    ) {
      if ("transcript" in change) {
        if (insertTranscript(editor, run.recordingId, change.transcript)) return;
      } else {
        editor.commands.setRecordingStatus(change.status, {
          recordingId: run.recordingId,
          errorMessage: change.status === "error" ? change.message : null,
        });
        return;
      }
    }
    const store = notesRef.current;
    if (!store) return;
    // Read, changed and written in one go: a note that waited for the converter is read again once
    // it is in, so a change made meanwhile is not written over.
    let stored = store.read(run.entryId);
    if (typeof stored !== "string") {
      await stored;
      stored = store.read(run.entryId);
    }
    const before = typeof stored === "string" ? stored : await stored;
    const after = changeStoredBlock(before, run.recordingId, change);
    if (after !== before) await store.write(run.entryId, after);
  }, []);

  const settle = useCallback(
    (run: ActiveRecording, outcome: { transcript: string } | Error) => {
      if (run.left) {
        if (outcome instanceof Error) reportError(outcome.message);
        const change: StoredBlockChange =
          outcome instanceof Error
            ? { status: "error", message: outcome.message }
            : { transcript: outcome.transcript.trim() };
        changeLeftBlock(run, change).catch((error: unknown) =>
          console.error("Failed to put the recording into its entry:", error),
        );
      }
      // A failure of the capture before any stop: the stop reports it as "No recording available".
      if (!run.pending) return;
      if (active.current === run) active.current = null;
      if (outcome instanceof Error) run.pending.reject(outcome);
      else run.pending.resolve(outcome);
    },
    [changeLeftBlock],
  );

  const dictation = useDictation(
    useCallback(() => {}, []),
    useCallback(() => {}, []),
    { onDeviceFallback: reportDeviceFallback },
  );
  const dictationRef = useRef(dictation);
  dictationRef.current = dictation;

  /** The recording's editor went away: it stops and is transcribed into its own entry, never left running. */
  const leave = useCallback(
    (run: ActiveRecording) => {
      if (active.current !== run) return;
      active.current = null;
      run.left = true;
      if (run.pending) return;
      run.pending = { resolve: () => {}, reject: () => {} };
      void changeLeftBlock(run, { status: "transcribing" }).catch((error: unknown) =>
        console.error("Failed to mark the recording in its entry:", error),
      );
      dictationRef.current.stopDictation(run.entryId, run.handlers).catch((error: unknown) => {
        settle(run, error instanceof Error ? error : new Error(String(error)));
      });
    },
    [changeLeftBlock, settle],
  );

  const closeDialog = useCallback((answer: RecordingGateAnswer) => {
    const answerGate = dialogAnswer.current;
    dialogAnswer.current = null;
    setDialogOpen(false);
    answerGate?.(answer);
  }, []);

  const askAccess = useCallback(() => window.electronAPI.permissions.requestMicrophoneAccess(), []);

  const onBeforeRecording = useCallback(async (): Promise<RecordingGateAnswer> => {
    if (active.current || gateOpen.current || dictationRef.current.isRecording) {
      return { allowed: false, message: INLINE_RECORDING_TEXTS.busy };
    }
    gateOpen.current = true;
    try {
      let access;
      try {
        access = await askAccess();
      } catch (error) {
        reportPageError("Failed to ask for microphone access", error);
        return { allowed: false, message: INLINE_RECORDING_TEXTS.unconfirmed };
      }
      if (access?.granted) return { allowed: true };
      return await new Promise<RecordingGateAnswer>((resolve) => {
        dialogAnswer.current = resolve;
        setDialogOpen(true);
      });
    } finally {
      gateOpen.current = false;
    }
  }, [askAccess]);

  const onRetry = useCallback(() => {
    // Never rejects: a failed request answers the gate.
    void (async () => {
      try {
        const access = await askAccess();
        if (access?.granted) closeDialog({ allowed: true });
      } catch (error) {
        reportPageError("Failed to ask for microphone access", error);
        closeDialog({ allowed: false, message: INLINE_RECORDING_TEXTS.unconfirmed });
      }
    })();
  }, [askAccess, closeDialog]);

  const onOpenSettings = useCallback(() => {
    window.electronAPI.permissions.openMicrophoneSettings().catch((error: unknown) => {
      console.warn("Failed to open microphone settings:", error);
    });
  }, []);

  const onDismiss = useCallback(() => closeDialog({ allowed: false }), [closeDialog]);

  const onStartRecording = useCallback(
    async ({ recordingId, editor }: RecordingHostArgs) => {
      // A second start that slipped past the gate ends in its own block, never in the running one.
      if (active.current || dictationRef.current.isRecording)
        throw new Error(INLINE_RECORDING_TEXTS.busy);
      const target = entryRef.current;
      if (!target) throw new Error(INLINE_RECORDING_TEXTS.noEntry);
      const run: ActiveRecording = {
        recordingId,
        entryId: target,
        pending: null,
        left: false,
        handlers: {
          onResult: (result) => settle(run, { transcript: result.text }),
          onError: (message) => settle(run, new Error(message)),
        },
      };
      active.current = run;
      if (typeof editor?.on === "function") editor.on("destroy", () => leave(run));
      // A capture that fails here surfaces when the recording is stopped.
      await dictationRef.current.startDictation(chosenMicrophone());
    },
    [leave, settle],
  );

  const onStopRecording = useCallback(
    ({ recordingId }: RecordingHostArgs) => {
      const run = active.current;
      // A block that is not the running recording's (a stale one, or another editor's) has nothing to stop.
      if (!run || run.recordingId !== recordingId || run.pending) {
        return Promise.reject(new Error(INLINE_RECORDING_TEXTS.noRecording));
      }
      return new Promise<{ transcript: string }>((resolve, reject) => {
        run.pending = { resolve, reject };
        console.log(`[useInlineRecording] Stopping dictation with entry ID: ${run.entryId}`);
        dictationRef.current.stopDictation(run.entryId, run.handlers).catch((error: unknown) => {
          settle(run, error instanceof Error ? error : new Error(String(error)));
        });
      });
    },
    [settle],
  );

  const onCancelRecording = useCallback(({ recordingId }: RecordingHostArgs) => {
    const run = active.current;
    if (!run || run.recordingId !== recordingId) return;
    active.current = null;
    // The block is gone already: a recorder that fails to stop is only logged.
    dictationRef.current
      .cancelDictation(run.handlers)
      .catch((error: unknown) => reportPageError("Failed to cancel the recording", error));
  }, []);

  const onPolishText = useCallback(
    ({ transcript }: { transcript: string }) => Promise.resolve(transcript),
    [],
  );

  // One object for the editor's lifetime: the editor reads its callbacks once.
  const inlineRecording = useMemo<InlineRecordingCallbacks>(
    () => ({
      onBeforeRecording,
      onStartRecording,
      onStopRecording,
      onCancelRecording,
      onPolishText,
      onError: reportError,
    }),
    [onBeforeRecording, onStartRecording, onStopRecording, onCancelRecording, onPolishText],
  );

  return {
    inlineRecording,
    isRecording: dictation.isRecording,
    isTranscribing: dictation.isTranscribing,
    duration: dictation.duration,
    error: dictation.error,
    micPermissionDialog: { open: dialogOpen, onOpenSettings, onRetry, onDismiss },
  };
}
