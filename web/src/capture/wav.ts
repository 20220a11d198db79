// Take names and the 16-bit PCM WAV encoding used for recorded takes.

const HEADER_BYTES = 44;

/** "chunk_" + epoch milliseconds + "_" + 8 hex characters of a random UUID + the extension. */
export function makeTakeName(extension = ".wav"): string {
  return `chunk_${Date.now()}_${crypto.randomUUID().slice(0, 8)}${extension}`;
}

/** A take name not in `existing` (the WAV names already in the entry folder). */
export function generateUniqueAudioFilename(existing: readonly string[], attempts = 3): string {
  const taken = new Set(existing);
  for (let attempt = 1; attempt <= attempts; attempt++) {
    const name = makeTakeName();
    if (!taken.has(name)) return name;
    console.warn(
      `[generateUniqueAudioFilename] Collision detected on attempt ${attempt}/${attempts}: ${name}`,
    );
  }
  throw new Error(`Failed to generate unique audio filename after ${attempts} attempts`);
}

function writeText(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/** Mono 16-bit little-endian PCM WAV bytes for real samples in -1..1. */
export function encodeWav(
  samples: ArrayLike<number | null | undefined> | null | undefined,
  sampleRate: number,
): Uint8Array {
  if (samples === null || samples === undefined || typeof samples.length !== "number") {
    throw new Error("Invalid PCM data");
  }
  if (!Number.isFinite(sampleRate) || !(sampleRate > 0)) {
    throw new Error(`Invalid sample rate: ${sampleRate}`);
  }
  const count = samples.length;
  // A fractional length cannot be written as whole samples either.
  if (!Number.isInteger(count) || count < 0) {
    throw new Error(`Invalid PCM data length: ${count}`);
  }

  const dataBytes = count * 2;
  const bytes = new Uint8Array(HEADER_BYTES + dataBytes);
  const view = new DataView(bytes.buffer);
  writeText(view, 0, "RIFF");
  view.setUint32(4, 36 + dataBytes, true);
  writeText(view, 8, "WAVE");
  writeText(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeText(view, 36, "data");
  view.setUint32(40, dataBytes, true);

  for (let i = 0; i < count; i++) {
    const raw = samples[i];
    const value =
      typeof raw === "number" && Number.isFinite(raw) ? Math.max(-1, Math.min(1, raw)) : 0;
    // Math.round takes halves towards +infinity, which is the rounding the format asks for.
    const scaled = Math.round(value < 0 ? value * 32768 : value * 32767);
    view.setInt16(HEADER_BYTES + i * 2, scaled, true);
  }
  return bytes;
}
