// Input level of a live microphone stream, announced on the window for meters.

export const RECORDING_LEVEL_EVENT = "marglets:recording-level";
const FFT_SIZE = 512;
const SMOOTHING = 0.72;

export interface RecordingLevelDetail {
  level: number;
}

export function dispatchRecordingLevel(level: number): void {
  window.dispatchEvent(
    new CustomEvent<RecordingLevelDetail>(RECORDING_LEVEL_EVENT, { detail: { level } }),
  );
}

/** 0 to 1 from unsigned 8-bit time-domain samples: the square root of their RMS, times 1.5. */
export function levelFromTimeDomain(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const value = ((bytes[i] ?? 128) - 128) / 128;
    sum += value * value;
  }
  const rms = Math.sqrt(sum / bytes.length);
  return Math.min(1, Math.max(0, Math.sqrt(rms) * 1.5));
}

export interface LevelMeter {
  /** Ends the frames, releases the audio graph and announces a level of 0. */
  stop(): void;
}

/**
 * Reads the stream's level on every animation frame while `isPaused` answers false. Nothing is
 * connected to the speakers. Null when the platform has no audio context.
 */
export function startLevelMeter(stream: MediaStream, isPaused: () => boolean): LevelMeter | null {
  const Context = window.AudioContext;
  if (typeof Context !== "function") return null;
  const context = new Context();
  let source: MediaStreamAudioSourceNode | undefined;
  let analyser: AnalyserNode | undefined;
  let frame: number | undefined;
  let stopped = false;

  const stop = () => {
    if (stopped) return;
    stopped = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
    source?.disconnect();
    analyser?.disconnect();
    void context.close().catch(() => {
      // Closing only frees the meter early; a context left open is collected with the page.
    });
    dispatchRecordingLevel(0);
  };

  try {
    if (context.state === "suspended") {
      void context.resume().catch(() => {
        // A meter that stays suspended shows no level; the recording itself is unaffected.
      });
    }
    analyser = context.createAnalyser();
    analyser.fftSize = FFT_SIZE;
    analyser.smoothingTimeConstant = SMOOTHING;
    source = context.createMediaStreamSource(stream);
    source.connect(analyser);
    const bytes = new Uint8Array(FFT_SIZE);
    const read = analyser;
    const tick = () => {
      if (stopped) return;
      if (!isPaused()) {
        read.getByteTimeDomainData(bytes);
        dispatchRecordingLevel(levelFromTimeDomain(bytes));
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
  } catch (error) {
    stop();
    throw error;
  }
  return { stop };
}
