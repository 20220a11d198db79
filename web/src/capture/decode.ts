// A finished recording, in whatever container the platform recorded, to mono samples at 16 kHz.

export const TARGET_SAMPLE_RATE = 16_000;

export interface RecordingResult {
  /** Mono 32-bit float samples. */
  audioData: Float32Array;
  sampleRate: number;
}

type ChannelSource = Pick<AudioBuffer, "numberOfChannels" | "length" | "getChannelData">;

/** The channels added sample by sample, divided by their count when there is more than one. */
export function mixToMono(buffer: ChannelSource): Float32Array {
  const channels = buffer.numberOfChannels;
  if (channels === 1) return new Float32Array(buffer.getChannelData(0));
  const mono = new Float32Array(buffer.length);
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < mono.length; i++) mono[i]! += data[i]!;
  }
  if (channels > 1) for (let i = 0; i < mono.length; i++) mono[i]! /= channels;
  return mono;
}

/** Frames the 16 kHz copy of `frames` frames at `rate` has: rounded up. */
export function resampledLength(frames: number, rate: number): number {
  return Math.ceil((frames * TARGET_SAMPLE_RATE) / rate);
}

/** Renders mono samples at `rate` through an offline context at 16 kHz. */
export async function resampleTo16k(mono: Float32Array, rate: number): Promise<Float32Array> {
  if (rate === TARGET_SAMPLE_RATE) return mono;
  const length = resampledLength(mono.length, rate);
  if (length === 0) return new Float32Array(0);
  const offline = new OfflineAudioContext(1, length, TARGET_SAMPLE_RATE);
  const input = offline.createBuffer(1, mono.length, rate);
  input.copyToChannel(mono as Float32Array<ArrayBuffer>, 0);
  const source = offline.createBufferSource();
  source.buffer = input;
  source.connect(offline.destination);
  source.start();
  const rendered = await offline.startRendering();
  return rendered.getChannelData(0);
}

/** Decodes the recorded bytes with a fresh audio context (closed afterwards), then mono at 16 kHz. */
export async function decodeRecording(bytes: ArrayBuffer): Promise<RecordingResult> {
  const context = new AudioContext();
  let decoded: AudioBuffer;
  try {
    decoded = await context.decodeAudioData(bytes);
  } finally {
    void context.close().catch(() => {});
  }
  const mono = mixToMono(decoded);
  const audioData = await resampleTo16k(mono, decoded.sampleRate);
  return { audioData, sampleRate: TARGET_SAMPLE_RATE };
}
