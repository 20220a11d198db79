// Records a take, stores it in an entry as a WAV file, has it transcribed and hands back the text.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureKinds, isCommandError } from "../bridge";
import { errorText } from "./errorText";
import type { TranscriptionEvent, TranscriptionListener } from "../transcription/types";
import type { SavedRecording } from "./takeFiles";
import { useRecorder } from "./useRecorder";

export const DICTATION_TIMEOUT_MS = 120_000;

export interface DictationResult {
  text: string;
  filePath: string;
}

/** Where one take's outcome goes; a stop without its own goes to the hook's callbacks. */
export interface DictationHandlers {
  onResult(result: DictationResult): void;
  onError(message: string): void;
}

/** One stopped take on its way to a transcript: events of other runs are not its own. */
interface Run {
  entryId: string;
  handlers: DictationHandlers | null;
  fileId?: string;
  filePath?: string;
  /** A saved recording not yet moved into its entry. */
  tempPath: string | null;
  finished: boolean;
  listener: TranscriptionListener | null;
  timer: ReturnType<typeof setTimeout> | undefined;
}

function belongsTo(event: TranscriptionEvent, run: Run): boolean {
  if (event.entryId !== undefined && event.entryId !== run.entryId) return false;
  return event.fileId === undefined || event.fileId === run.fileId;
}

/** The chosen input is not there (unplugged, or known only to another machine). */
function deviceGone(failure: unknown): boolean {
  const name = (failure as { name?: unknown } | null)?.name;
  return name === "OverconstrainedError" || name === "NotFoundError";
}

export interface DictationOptions {
  /** The chosen microphone was not there and the default one records instead. */
  onDeviceFallback?(deviceId: string): void;
}

export function useDictation(
  onResult: (result: DictationResult) => void,
  onError: (message: string) => void,
  options: DictationOptions = {},
) {
  const recorder = useRecorder();
  const { startRecording, stopRecording, stopRecordingEncoded } = recorder;
  const [transcribing, setTranscribing] = useState(0);
  const [error, setError] = useState<string | null>(null);

  const callbacks = useRef({ onResult, onError, options });
  callbacks.current = { onResult, onError, options };
  // Takes stopped and not yet transcribed; several may wait at once (one per left entry).
  const runs = useRef(new Set<Run>());
  // The capture of the last stop until its recorder has let go: a new start waits for it.
  const stopping = useRef<Promise<unknown> | null>(null);

  const handlersOf = (run: Run): DictationHandlers => run.handlers ?? callbacks.current;

  /** Deletes a recording saved but not yet moved into its entry; never a staged take. */
  const deleteTempFile = useCallback(async (run: Run) => {
    const path = run.tempPath;
    run.tempPath = null;
    if (path === null) return;
    try {
      await window.electronAPI.files.deleteTempAudio(path);
    } catch (failure) {
      console.warn("Failed to delete temp audio file:", failure);
    }
  }, []);

  /** The run stops waiting: no listener, no timer, no longer counted. */
  const endRun = useCallback((run: Run) => {
    run.finished = true;
    clearTimeout(run.timer);
    run.timer = undefined;
    const listener = run.listener;
    run.listener = null;
    if (listener) window.electronAPI.transcription?.offProgress(listener);
    if (runs.current.delete(run)) setTranscribing(runs.current.size);
  }, []);

  const fail = useCallback(
    (run: Run, message: string) => {
      if (run.finished) return;
      endRun(run);
      setError(message);
      void deleteTempFile(run); // never rejects: a failed delete is a warning
      handlersOf(run).onError(message);
    },
    [deleteTempFile, endRun],
  );

  const startDictation = useCallback(
    async (deviceId?: string): Promise<boolean> => {
      setError(null);
      try {
        await stopping.current;
        try {
          await startRecording(deviceId);
        } catch (failure) {
          if (!deviceId || !deviceGone(failure)) throw failure;
          await startRecording();
          callbacks.current.options.onDeviceFallback?.(deviceId);
        }
        return true;
      } catch (failure) {
        const message = errorText(failure);
        setError(message);
        callbacks.current.onError(message);
        return false;
      }
    },
    [startRecording],
  );

  const stopDictation = useCallback(
    async (entryId: string, handlers?: DictationHandlers) => {
      const run: Run = {
        entryId,
        handlers: handlers ?? null,
        tempPath: null,
        finished: false,
        listener: null,
        timer: undefined,
      };
      runs.current.add(run);
      setTranscribing(runs.current.size);
      // A cancel or unmount meanwhile ends the run: it then stops at its next step.
      const gone = () => run.finished;
      try {
        const stopped = stopRecordingEncoded();
        stopping.current = stopped.catch(() => null);
        const recording = await stopped;
        if (gone()) return;
        if (!recording) throw new Error("No recording available");
        const api = window.electronAPI;
        // Decoded, resampled and written as the WAV take natively: the page never holds the samples.
        let saved: SavedRecording;
        try {
          saved = await api.files.saveRecordingWav(recording.bytes, recording.trimEndSeconds);
        } catch (failure) {
          // Recorded bytes that cannot be decoded: there is no recording to store.
          if (!isCommandError(failure, failureKinds.recordingUnreadable)) throw failure;
          console.error("Failed to process recording:", failure.message);
          throw new Error("No recording available", { cause: failure });
        }
        run.tempPath = saved.filePath;
        const duration = saved.durationSec;
        if (gone()) return void deleteTempFile(run); // never rejects
        const { fileId, filePath } = await api.audio.stageRecording(
          entryId,
          run.tempPath,
          duration,
        );
        // The file now lives in the entry.
        run.tempPath = null;
        if (gone()) return;

        const transcription = api.transcription;
        if (!transcription) throw new Error("Transcription is not available");
        run.fileId = fileId;
        run.filePath = filePath;
        const listener: TranscriptionListener = (_channel, event) => {
          if (run.finished || !belongsTo(event, run)) return;
          if (event.type === "success" && event.result) {
            endRun(run);
            const text = event.result.text ?? "";
            if (text.trim() !== "") {
              handlersOf(run).onResult({ text, filePath });
            } else {
              setError("No text transcribed");
              handlersOf(run).onError("No text transcribed");
            }
          } else if (event.type === "error") {
            fail(run, event.error || "Transcription failed");
          }
        };
        run.listener = listener;
        transcription.onProgress(listener);
        await transcription.run(filePath, entryId, { fileId, persist: true });
        // The outcome may already have arrived while the run was being started.
        if (gone()) return;
        run.timer = setTimeout(() => {
          // The run goes on; the orchestration still saves its result.
          fail(run, "Transcription timed out");
        }, DICTATION_TIMEOUT_MS);
      } catch (failure) {
        if (!gone()) fail(run, errorText(failure));
        else void deleteTempFile(run); // never rejects
      }
    },
    [deleteTempFile, endRun, fail, stopRecordingEncoded],
  );

  /** Drops the recording and stops waiting for the runs given (the hook's own ones without handlers: all). */
  const cancelDictation = useCallback(
    async (handlers?: DictationHandlers) => {
      setError(null);
      for (const run of [...runs.current]) {
        if (handlers && run.handlers !== handlers) continue;
        endRun(run);
        void deleteTempFile(run); // never rejects
      }
      await stopRecording({ discard: true });
    },
    [deleteTempFile, endRun, stopRecording],
  );

  useEffect(() => {
    const all = runs.current;
    return () => {
      for (const run of [...all]) {
        endRun(run);
        void deleteTempFile(run); // never rejects
      }
    };
  }, [deleteTempFile, endRun]);

  return {
    isRecording: recorder.isRecording,
    duration: recorder.duration,
    isTranscribing: transcribing > 0,
    error: error ?? recorder.error,
    startDictation,
    stopDictation,
    cancelDictation,
  };
}
