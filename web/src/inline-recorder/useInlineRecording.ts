// The entry page's side of the recorder block: the microphone gate with its dialog, and the dictation
// that records a take into the entry and hands its transcript back to the block that asked.
import { useCallback, useMemo, useRef, useState } from "react";
import { showErrorToast } from "../app/toasts";
import { useDictation, type DictationResult } from "../capture";
import type { InlineRecordingCallbacks, RecordingGateAnswer, RecordingHostArgs } from "./types";

export const INLINE_RECORDING_TEXTS = {
  toastTitle: "Recording unavailable",
  toastFallback: "Could not start recording.",
  busy: "Another recording is still in progress.",
  unconfirmed: "Microphone access could not be confirmed.",
  noEntry: "Cannot start inline recording: No entry ID provided",
  noRecording: "No recording available",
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

/** The recording this page runs: its block and the entry that receives the take. */
interface ActiveRecording {
  recordingId: string;
  entryId: string;
  pending: { resolve(value: { transcript: string }): void; reject(error: Error): void } | null;
}

function reportError(message: string) {
  console.error("Inline recording error:", message);
  showErrorToast(INLINE_RECORDING_TEXTS.toastTitle, message, {
    id: INLINE_RECORDING_TOAST_ID,
    fallbackMessage: INLINE_RECORDING_TEXTS.toastFallback,
  });
}

export function useInlineRecording(entryId: string | null | undefined): InlineRecording {
  const entryRef = useRef(entryId ?? null);
  entryRef.current = entryId ?? null;
  // One recording at a time, from the start of its gate until its transcript or failure.
  const active = useRef<ActiveRecording | null>(null);
  const gateOpen = useRef(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const dialogAnswer = useRef<((answer: RecordingGateAnswer) => void) | null>(null);

  const settle = useCallback((outcome: { transcript: string } | Error) => {
    const run = active.current;
    // A failure of the capture before any stop: the stop reports it as "No recording available".
    if (!run?.pending) return;
    active.current = null;
    if (outcome instanceof Error) run.pending.reject(outcome);
    else run.pending.resolve(outcome);
  }, []);

  const dictation = useDictation(
    useCallback((result: DictationResult) => settle({ transcript: result.text }), [settle]),
    useCallback((message: string) => settle(new Error(message)), [settle]),
  );
  const dictationRef = useRef(dictation);
  dictationRef.current = dictation;

  const closeDialog = useCallback((answer: RecordingGateAnswer) => {
    const answerGate = dialogAnswer.current;
    dialogAnswer.current = null;
    setDialogOpen(false);
    answerGate?.(answer);
  }, []);

  const askAccess = useCallback(() => window.electronAPI.permissions.requestMicrophoneAccess(), []);

  const onBeforeRecording = useCallback(async (): Promise<RecordingGateAnswer> => {
    const { isRecording, isTranscribing } = dictationRef.current;
    if (active.current || gateOpen.current || isRecording || isTranscribing) {
      return { allowed: false, message: INLINE_RECORDING_TEXTS.busy };
    }
    gateOpen.current = true;
    try {
      let access;
      try {
        access = await askAccess();
      } catch {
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
    void (async () => {
      try {
        const access = await askAccess();
        if (access?.granted) closeDialog({ allowed: true });
      } catch {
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

  const onStartRecording = useCallback(async ({ recordingId }: RecordingHostArgs) => {
    const { isRecording, isTranscribing } = dictationRef.current;
    // A second start that slipped past the gate ends in its own block, never in the running one.
    if (active.current || isRecording || isTranscribing)
      throw new Error(INLINE_RECORDING_TEXTS.busy);
    const target = entryRef.current;
    if (!target) throw new Error(INLINE_RECORDING_TEXTS.noEntry);
    active.current = { recordingId, entryId: target, pending: null };
    // A capture that fails here surfaces when the recording is stopped.
    await dictationRef.current.startDictation();
  }, []);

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
        dictationRef.current.stopDictation(run.entryId).catch((error: unknown) => {
          settle(error instanceof Error ? error : new Error(String(error)));
        });
      });
    },
    [settle],
  );

  const onCancelRecording = useCallback(({ recordingId }: RecordingHostArgs) => {
    const run = active.current;
    if (!run || run.recordingId !== recordingId) return;
    active.current = null;
    void dictationRef.current.cancelDictation();
  }, []);

  const onPolishText = useCallback(
    async ({ transcript }: { transcript: string }) => transcript,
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
