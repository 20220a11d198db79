// Records the microphone in the web view, with a level meter and a counter of recorded time.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "./errorText";
import {
  decodeRecording,
  dropRepeatedFragmentHeaders,
  TARGET_SAMPLE_RATE,
  type RecordingResult,
} from "./decode";
import { dispatchRecordingLevel, startLevelMeter, type LevelMeter } from "./levelMeter";

const PREFERRED_TYPE = "audio/webm";
const TIME_SLICE_MS = 100;
const TICK_MS = 100;

// WebKitGTK records MP4 in fragments of about a second and, when stopped, can lose the fragment
// still open (up to a second of speech). So a stop records on to the next fragment boundary and
// then cuts what came after the stop, keeping a little of it rather than clipping the last word.
const FRAGMENTED_TYPE = /mp4/i;
const FRAGMENT_WAIT_MS = 1500;
const KEPT_AFTER_STOP_SECONDS = 0.15;

/** Resolves with the recorder's next non-empty chunk, or after the wait. */
function nextFragment(recorder: MediaRecorder): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      recorder.removeEventListener("dataavailable", onData);
      resolve();
    };
    const onData = (event: BlobEvent) => {
      if (event.data.size > 0) done();
    };
    const timer = setTimeout(done, FRAGMENT_WAIT_MS);
    recorder.addEventListener("dataavailable", onData);
  });
}

export interface StopRecordingOptions {
  /** Drop the recording: nothing is decoded and the result is null. */
  discard?: boolean;
}

/** A recording as the platform recorded it, not decoded. */
export interface EncodedRecording {
  bytes: Uint8Array;
  mimeType: string;
  /** Recorded after the stop only to reach a fragment boundary: to be cut from the end. */
  trimEndSeconds: number;
}

/** What a stop leaves to be turned into a result. */
interface Stopped {
  chunks: Blob[];
  type: string;
  overrunSeconds: number;
}

export interface Recorder {
  isRecording: boolean;
  isPaused: boolean;
  /** Seconds recorded, paused time excluded. */
  duration: number;
  error: string | null;
  /** Rejects with the failure after setting `error`. */
  startRecording(deviceId?: string): Promise<void>;
  stopRecording(options?: StopRecordingOptions): Promise<RecordingResult | null>;
  /**
   * Stops like `stopRecording` but hands back the recorded bytes undecoded, for native decoding: an
   * hour of samples never has to be held in the page.
   */
  stopRecordingEncoded(): Promise<EncodedRecording | null>;
  pauseRecording(): void;
  resumeRecording(): void;
}

function stopTracks(stream: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
}

export function useRecorder(): Recorder {
  const [isRecording, setIsRecording] = useState(false);
  const [isPaused, setIsPaused] = useState(false);
  const [duration, setDuration] = useState(0);
  const [error, setError] = useState<string | null>(null);

  const recorderRef = useRef<MediaRecorder | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const chunksRef = useRef<Blob[]>([]);
  const tickRef = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const meterRef = useRef<LevelMeter | null>(null);
  const pausedRef = useRef(false);
  const mountedRef = useRef(true);
  // A recording stopped because its screen went away, kept for the stop that follows.
  const leftRef = useRef<Promise<Stopped | null> | null>(null);

  const stopTick = useCallback(() => {
    clearInterval(tickRef.current);
    tickRef.current = undefined;
  }, []);

  const startTick = useCallback(() => {
    stopTick();
    // Rounded to tenths so the sum of many 0.1 steps stays a clean number.
    tickRef.current = setInterval(
      () => setDuration((d) => Math.round((d + 0.1) * 10) / 10),
      TICK_MS,
    );
  }, [stopTick]);

  const stopMeter = useCallback(() => {
    meterRef.current?.stop();
    meterRef.current = null;
  }, []);

  /** Releases the microphone and everything that reads it. */
  const release = useCallback(() => {
    stopMeter();
    stopTracks(streamRef.current);
    streamRef.current = null;
    recorderRef.current = null;
    chunksRef.current = [];
    pausedRef.current = false;
  }, [stopMeter]);

  const startRecording = useCallback(
    async (deviceId?: string) => {
      setError(null);
      chunksRef.current = [];
      // A recording still open would otherwise keep its microphone.
      if (recorderRef.current || streamRef.current) {
        if (recorderRef.current && recorderRef.current.state !== "inactive") {
          recorderRef.current.stop();
        }
        stopTick();
        release();
      }
      try {
        const stream = await navigator.mediaDevices.getUserMedia({
          audio: deviceId ? { deviceId: { exact: deviceId } } : true,
        });
        if (!mountedRef.current) {
          // The screen went away while the microphone was being opened.
          stopTracks(stream);
          throw new Error("Recording was closed");
        }
        streamRef.current = stream;
        const recorder = MediaRecorder.isTypeSupported(PREFERRED_TYPE)
          ? new MediaRecorder(stream, { mimeType: PREFERRED_TYPE })
          : new MediaRecorder(stream);
        recorderRef.current = recorder;
        // Its own list: the last chunks still arrive after a release for a screen that went away.
        const chunks: Blob[] = [];
        chunksRef.current = chunks;
        pausedRef.current = false;
        try {
          meterRef.current = startLevelMeter(stream, () => pausedRef.current);
        } catch (meterError) {
          console.warn("Failed to start recording level updates:", meterError);
          stopMeter();
        }
        recorder.addEventListener("dataavailable", (event) => {
          if (event.data.size > 0) chunks.push(event.data);
        });
        recorder.start(TIME_SLICE_MS);
        setIsRecording(true);
        setIsPaused(false);
        setDuration(0);
        startTick();
      } catch (failure) {
        release();
        console.error("Failed to start recording:", failure);
        setError(errorText(failure));
        throw failure;
      }
    },
    [release, startTick, stopMeter, stopTick],
  );

  /** Stops the recorder and lets the microphone go; null when nothing is left to decode. */
  const finishRecording = useCallback(
    async (discard: boolean): Promise<Stopped | null> => {
      const recorder = recorderRef.current;
      if (!recorder || recorder.state === "inactive") {
        stopMeter();
        const left = leftRef.current;
        leftRef.current = null;
        if (!left || discard) return null;
        const stopped = await left;
        if (!stopped) setError("No audio captured");
        return stopped;
      }
      const chunks = chunksRef.current;
      const requestedAt = performance.now();
      const stopped = new Promise<void>((resolve) =>
        recorder.addEventListener("stop", () => resolve(), { once: true }),
      );
      setIsRecording(false);
      setIsPaused(false);
      stopTick();
      let overrunSeconds = 0;
      if (!discard && FRAGMENTED_TYPE.test(recorder.mimeType)) {
        stopMeter();
        if (recorder.state === "paused") {
          recorder.resume();
          pausedRef.current = false;
        }
        await nextFragment(recorder);
        overrunSeconds = (performance.now() - requestedAt) / 1000;
      }
      // It may have ended meanwhile, when its screen went away.
      if ((recorder.state as RecordingState) !== "inactive") recorder.stop();
      await stopped;
      const type = recorder.mimeType;
      // The microphone is let go before the slower decoding.
      release();
      if (discard) return null;
      if (chunks.length === 0) {
        setError("No audio captured");
        return null;
      }
      return { chunks, type, overrunSeconds };
    },
    [release, stopMeter, stopTick],
  );

  const stopRecording = useCallback(
    async ({ discard = false }: StopRecordingOptions = {}): Promise<RecordingResult | null> => {
      const stopped = await finishRecording(discard);
      if (!stopped) return null;
      const { chunks, type, overrunSeconds } = stopped;
      try {
        const bytes = await new Blob(chunks, type ? { type } : {}).arrayBuffer();
        const result = await decodeRecording(bytes);
        // What was recorded after the stop only to reach the fragment boundary is cut off again.
        const extra = Math.round(
          Math.max(0, overrunSeconds - KEPT_AFTER_STOP_SECONDS) * TARGET_SAMPLE_RATE,
        );
        if (extra > 0) {
          result.audioData = result.audioData.subarray(
            0,
            Math.max(0, result.audioData.length - extra),
          );
        }
        return result;
      } catch (failure) {
        console.error("Failed to process recording:", failure);
        setError("Failed to process recording");
        return null;
      }
    },
    [finishRecording],
  );

  const stopRecordingEncoded = useCallback(async (): Promise<EncodedRecording | null> => {
    const stopped = await finishRecording(false);
    if (!stopped) return null;
    const { chunks, type, overrunSeconds } = stopped;
    try {
      const recorded = new Uint8Array(await new Blob(chunks, type ? { type } : {}).arrayBuffer());
      return {
        bytes: dropRepeatedFragmentHeaders(recorded),
        mimeType: type,
        trimEndSeconds: Math.max(0, overrunSeconds - KEPT_AFTER_STOP_SECONDS),
      };
    } catch (failure) {
      console.error("Failed to process recording:", failure);
      setError("Failed to process recording");
      return null;
    }
  }, [finishRecording]);

  const pauseRecording = useCallback(() => {
    const recorder = recorderRef.current;
    if (!recorder || recorder.state !== "recording") return;
    recorder.pause();
    pausedRef.current = true;
    dispatchRecordingLevel(0);
    setIsPaused(true);
    stopTick();
  }, [stopTick]);

  const resumeRecording = useCallback(() => {
    const recorder = recorderRef.current;
    if (!recorder || recorder.state !== "paused") return;
    recorder.resume();
    pausedRef.current = false;
    setIsPaused(false);
    startTick();
  }, [startTick]);

  // A screen that goes away never leaves the microphone open; what was recorded until then is kept
  // for the stop that follows, which stores it or drops it as any stop would.
  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
      stopTick();
      const recorder = recorderRef.current;
      if (recorder && recorder.state !== "inactive") {
        const chunks = chunksRef.current;
        leftRef.current = new Promise((resolve) =>
          recorder.addEventListener(
            "stop",
            () =>
              resolve(
                chunks.length > 0 ? { chunks, type: recorder.mimeType, overrunSeconds: 0 } : null,
              ),
            { once: true },
          ),
        );
        recorder.stop();
      }
      release();
    };
  }, [release, stopTick]);

  return {
    isRecording,
    isPaused,
    duration,
    error,
    startRecording,
    stopRecording,
    stopRecordingEncoded,
    pauseRecording,
    resumeRecording,
  };
}
