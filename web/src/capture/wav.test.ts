import { describe, expect, it, vi } from "vitest";
import { encodeWav, generateUniqueAudioFilename } from "./wav";

const text = (bytes: Uint8Array, at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));

describe("encodeWav", () => {
  it("writes the 44-byte mono 16-bit header", () => {
    const bytes = encodeWav([], 16000);
    expect(bytes).toHaveLength(44);
    const view = new DataView(bytes.buffer);
    expect([text(bytes, 0), text(bytes, 8), text(bytes, 12), text(bytes, 36)]).toEqual([
      "RIFF",
      "WAVE",
      "fmt ",
      "data",
    ]);
    expect(view.getUint32(4, true)).toBe(36);
    expect(view.getUint32(16, true)).toBe(16);
    expect(view.getUint16(20, true)).toBe(1);
    expect(view.getUint16(22, true)).toBe(1);
    expect(view.getUint32(24, true)).toBe(16000);
    expect(view.getUint32(28, true)).toBe(32000);
    expect(view.getUint16(32, true)).toBe(2);
    expect(view.getUint16(34, true)).toBe(16);
    expect(view.getUint32(40, true)).toBe(0);
  });

  it("clamps, scales and rounds each sample, and zeroes the unreadable ones", () => {
    const input = new Float32Array([-1, -0.5, 0, 0.5, 1, 2, -7, NaN, Infinity]);
    const bytes = encodeWav(input, 48000);
    const view = new DataView(bytes.buffer);
    expect(bytes).toHaveLength(44 + input.length * 2);
    expect(view.getUint32(4, true)).toBe(36 + input.length * 2);
    expect(view.getUint32(40, true)).toBe(input.length * 2);
    const samples = Array.from(input, (_, i) => view.getInt16(44 + i * 2, true));
    expect(samples).toEqual([-32768, -16384, 0, 16384, 32767, 32767, -32768, 0, 0]);
    // A sparse array's holes are silence.
    // eslint-disable-next-line no-sparse-arrays -- the hole is the case
    const sparse = encodeWav([0.25, , 0.25] as number[], 8000);
    expect(new DataView(sparse.buffer).getInt16(46, true)).toBe(0);
  });

  it.each([
    [null, 16000, "Invalid PCM data"],
    [{} as ArrayLike<number>, 16000, "Invalid PCM data"],
    [[0], 0, "Invalid sample rate: 0"],
    [[0], NaN, "Invalid sample rate: NaN"],
    [{ length: -1 }, 16000, "Invalid PCM data length: -1"],
    [{ length: Infinity }, 16000, "Invalid PCM data length: Infinity"],
  ])("refuses %j at %s Hz", (samples, rate, message) => {
    expect(() => encodeWav(samples, rate)).toThrow(message);
  });
});

describe("generateUniqueAudioFilename", () => {
  const uuids = (...prefixes: string[]) => {
    const spy = vi.spyOn(crypto, "randomUUID");
    for (const p of prefixes) spy.mockReturnValueOnce(`${p}-0000-4000-8000-000000000000`);
  };

  it("makes a fresh take name, and retries past names already in the folder", () => {
    vi.spyOn(Date, "now").mockReturnValue(1718000000000);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    uuids("1a2b3c4d", "1a2b3c4d", "9f8e7d6c");
    const taken = ["chunk_1718000000000_1a2b3c4d.wav"];
    expect(generateUniqueAudioFilename(taken)).toBe("chunk_1718000000000_9f8e7d6c.wav");
    expect(warn.mock.calls).toEqual([
      ["[generateUniqueAudioFilename] Collision detected on attempt 1/3: " + taken[0]],
      ["[generateUniqueAudioFilename] Collision detected on attempt 2/3: " + taken[0]],
    ]);
    vi.mocked(Date.now).mockRestore();
    expect(generateUniqueAudioFilename([])).toMatch(/^chunk_\d{13}_[0-9a-f]{8}\.wav$/);
  });

  it("gives up after the given number of collisions", () => {
    vi.spyOn(Date, "now").mockReturnValue(5);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(crypto, "randomUUID").mockReturnValue("aaaaaaaa-0000-4000-8000-000000000000");
    expect(() => generateUniqueAudioFilename(["chunk_5_aaaaaaaa.wav"])).toThrow(
      "Failed to generate unique audio filename after 3 attempts",
    );
    expect(warn).toHaveBeenCalledTimes(3);
    expect(() => generateUniqueAudioFilename(["chunk_5_aaaaaaaa.wav"], 1)).toThrow(
      "after 1 attempts",
    );
  });
});
