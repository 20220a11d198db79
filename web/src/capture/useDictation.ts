// Records a take, stores it in an entry as a WAV file, has it transcribed and hands back the text.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "./errorText";
import type { SavedRecording } from "../compat/files";
import type { TranscriptionEvent, TranscriptionListener } from "../compat/transcription";
import { useRecorder } from "./useRecorder";

export const DICTATION_TIMEOUT_MS = 120_000;
// The native conversion's failure text when the recorded bytes cannot be decoded.
const PROCESS_FAILURE = "Failed to process recording";

export interface DictationResult {
  text: string;
  filePath: string;
}

/** The take being transcribed: events of other runs are not its own. */
interface Run {
  entryId: string;
  fileId: string;
  filePath: string;
  finished: boolean;
}

function belongsTo(event: TranscriptionEvent, run: Run): boolean {
  if (event.entryId !== undefined && event.entryId !== run.entryId) return false;
  return event.fileId === undefined || event.fileId === run.fileId;
}

export function useDictation(
  onResult: (result: DictationResult) => void,
  onError: (message: string) => void,
) {
  const recorder = useRecorder();
  const { startRecording, stopRecording, stopRecordingEncoded } = recorder;
  const [isTranscribing, setIsTranscribing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const callbacks = useRef({ onResult, onError });
  callbacks.current = { onResult, onError };
  const timerRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const tempPathRef = useRef<string | null>(null);
  const listenerRef = useRef<TranscriptionListener | null>(null);
  const runRef = useRef<Run | null>(null);
  // Bumped by cancel and unmount: a stop still on its way then stops at its next step.
  const generation = useRef(0);

  const stopTimer = useCallback(() => {
    clearTimeout(timerRef.current);
    timerRef.current = undefined;
  }, []);

  const removeListener = useCallback(() => {
    const listener = listenerRef.current;
    listenerRef.current = null;
    if (listener) window.electronAPI.transcription?.offProgress(listener);
  }, []);

  /** Deletes a recording saved but not yet moved into its entry; never a staged take. */
  const deleteTempFile = useCallback(async () => {
    const path = tempPathRef.current;
    tempPathRef.current = null;
    if (path === null) return;
    try {
      await window.electronAPI.files.deleteTempAudio(path);
    } catch (failure) {
      console.warn("Failed to delete temp audio file:", failure);
    }
  }, []);

  const fail = useCallback(
    (message: string) => {
      setIsTranscribing(false);
      setError(message);
      stopTimer();
      removeListener();
      if (runRef.current) runRef.current.finished = true;
      void deleteTempFile();
      callbacks.current.onError(message);
    },
    [deleteTempFile, removeListener, stopTimer],
  );

  const startDictation = useCallback(async (): Promise<boolean> => {
    setError(null);
    try {
      await startRecording();
      return true;
    } catch (failure) {
      const message = errorText(failure);
      setError(message);
      callbacks.current.onError(message);
      return false;
    }
  }, [startRecording]);

  const stopDictation = useCallback(
    async (entryId: string) => {
      const mine = ++generation.current;
      const current = () => generation.current === mine;
      try {
        const recording = await stopRecordingEncoded();
        if (!current()) return;
        if (!recording) throw new Error("No recording available");
        setIsTranscribing(true);
        const api = window.electronAPI;
        // Decoded, resampled and written as the WAV take natively: the page never holds the samples.
        let saved: SavedRecording;
        try {
          saved = await api.files.saveRecordingWav(recording.bytes, recording.trimEndSeconds);
        } catch (failure) {
          const message = errorText(failure);
          if (!message.startsWith(PROCESS_FAILURE)) throw failure;
          // As when the recording cannot be decoded: there is no recording to store.
          console.error("Failed to process recording:", failure);
          throw new Error("No recording available");
        }
        tempPathRef.current = saved.filePath;
        const duration = saved.durationSec;
        if (!current()) return void deleteTempFile();
        const { fileId, filePath } = await api.audio.stageRecording(
          entryId,
          tempPathRef.current,
          duration,
        );
        // The file now lives in the entry.
        tempPathRef.current = null;
        if (!current()) return;

        const transcription = api.transcription;
        if (!transcription) throw new Error("Transcription is not available");
        removeListener();
        const run: Run = { entryId, fileId, filePath, finished: false };
        runRef.current = run;
        const listener: TranscriptionListener = (_channel, event) => {
          if (run.finished || runRef.current !== run || !belongsTo(event, run)) return;
          if (event.type === "success" && event.result) {
            run.finished = true;
            setIsTranscribing(false);
            stopTimer();
            removeListener();
            const text = event.result.text ?? "";
            if (text.trim() !== "") {
              callbacks.current.onResult({ text, filePath: run.filePath });
            } else {
              setError("No text transcribed");
              callbacks.current.onError("No text transcribed");
            }
          } else if (event.type === "error") {
            fail(event.error || "Transcription failed");
          }
        };
        listenerRef.current = listener;
        transcription.onProgress(listener);
        await transcription.run(filePath, entryId, { fileId, persist: true });
        // The outcome may already have arrived while the run was being started.
        if (run.finished || runRef.current !== run) return;
        timerRef.current = setTimeout(() => {
          if (run.finished || runRef.current !== run) return;
          // The run goes on; the orchestration still saves its result.
          fail("Transcription timed out");
        }, DICTATION_TIMEOUT_MS);
      } catch (failure) {
        if (current()) fail(errorText(failure));
        else void deleteTempFile();
      }
    },
    [deleteTempFile, fail, removeListener, stopRecordingEncoded, stopTimer],
  );

  const cancelDictation = useCallback(async () => {
    generation.current++;
    runRef.current = null;
    setIsTranscribing(false);
    setError(null);
    stopTimer();
    removeListener();
    void deleteTempFile();
    await stopRecording({ discard: true });
  }, [deleteTempFile, removeListener, stopRecording, stopTimer]);

  useEffect(
    () => () => {
      generation.current++;
      runRef.current = null;
      removeListener();
      stopTimer();
      void deleteTempFile();
    },
    [deleteTempFile, removeListener, stopTimer],
  );

  return {
    isRecording: recorder.isRecording,
    duration: recorder.duration,
    isTranscribing,
    error: error ?? recorder.error,
    startDictation,
    stopDictation,
    cancelDictation,
  };
}
