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

interface Box {
  start: number;
  end: number;
  type: string;
}

/** The top-level boxes of an ISO media file, or null when the bytes are not one. */
function topLevelBoxes(bytes: Uint8Array): Box[] | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const boxes: Box[] = [];
  for (let start = 0; start < bytes.length;) {
    if (start + 8 > bytes.length) return null;
    let size = view.getUint32(start);
    const type = String.fromCharCode(...bytes.subarray(start + 4, start + 8));
    if (size === 1) {
      if (start + 16 > bytes.length) return null;
      size = Number(view.getBigUint64(start + 8));
    } else if (size === 0) {
      size = bytes.length - start;
    }
    if (size < 8 || start + size > bytes.length) return null;
    boxes.push({ start, end: start + size, type });
    start += size;
  }
  return boxes[0]?.type === "ftyp" ? boxes : null;
}

function sameBytes(bytes: Uint8Array, a: Box, b: Box): boolean {
  if (a.end - a.start !== b.end - b.start) return false;
  for (let i = 0; i < a.end - a.start; i++) {
    if (bytes[a.start + i] !== bytes[b.start + i]) return false;
  }
  return true;
}

/**
 * WebKitGTK's recorder can end a fragmented MP4 recording with its last fragment header written
 * twice in a row; the platform decoder then refuses the whole file. The repeat is dropped; any
 * other input comes back unchanged.
 */
export function dropRepeatedFragmentHeaders(bytes: Uint8Array): Uint8Array {
  const boxes = topLevelBoxes(bytes);
  if (!boxes) return bytes;
  const kept = boxes.filter((box, i) => {
    const next = boxes[i + 1];
    return !(box.type === "moof" && next?.type === "moof" && sameBytes(bytes, box, next));
  });
  if (kept.length === boxes.length) return bytes;
  const out = new Uint8Array(kept.reduce((n, box) => n + box.end - box.start, 0));
  let at = 0;
  for (const box of kept) {
    out.set(bytes.subarray(box.start, box.end), at);
    at += box.end - box.start;
  }
  return out;
}

/** Decodes the recorded bytes with a fresh audio context (closed afterwards), then mono at 16 kHz. */
export async function decodeRecording(recorded: ArrayBuffer): Promise<RecordingResult> {
  const bytes = dropRepeatedFragmentHeaders(new Uint8Array(recorded));
  const context = new AudioContext();
  let decoded: AudioBuffer;
  try {
    // Both the repaired copy and the untouched input span their whole buffer.
    decoded = await context.decodeAudioData(bytes.buffer as ArrayBuffer);
  } finally {
    void context.close().catch(() => {
      // Closing only frees the decoder early; the recording is decoded either way.
    });
  }
  const mono = mixToMono(decoded);
  const audioData = await resampleTo16k(mono, decoded.sampleRate);
  return { audioData, sampleRate: TARGET_SAMPLE_RATE };
}
