import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dropRepeatedFragmentHeaders, mixToMono, resampledLength } from "./decode";
import { levelFromTimeDomain, RECORDING_LEVEL_EVENT } from "./levelMeter";
import { useRecorder } from "./useRecorder";

// The platform's capture objects, reduced to what the recorder touches.
class FakeRecorder extends EventTarget {
  static supported = false;
  static defaultType = "audio/ogg";
  static last: FakeRecorder | undefined;
  state: RecordingState = "inactive";
  readonly mimeType: string;
  constructor(
    readonly stream: MediaStream,
    readonly options?: MediaRecorderOptions,
  ) {
    super();
    this.mimeType = options?.mimeType ?? FakeRecorder.defaultType;
    FakeRecorder.last = this;
  }
  static isTypeSupported = vi.fn(() => FakeRecorder.supported);
  start = vi.fn(() => {
    this.state = "recording";
  });
  pause = vi.fn(() => {
    this.state = "paused";
  });
  resume = vi.fn(() => {
    this.state = "recording";
  });
  stop = vi.fn(() => {
    this.state = "inactive";
    queueMicrotask(() => this.dispatchEvent(new Event("stop")));
  });
  chunk(size: number) {
    const event = new Event("dataavailable") as Event & { data: Blob };
    event.data = new Blob([new Uint8Array(size)]);
    this.dispatchEvent(event);
  }
}

function fakeStream() {
  const track = { stop: vi.fn() };
  return { track, stream: { getTracks: () => [track] } as unknown as MediaStream };
}

describe("recorder", () => {
  let getUserMedia: ReturnType<typeof vi.fn>;
  let track: { stop: ReturnType<typeof vi.fn> };

  beforeEach(() => {
    vi.useFakeTimers();
    FakeRecorder.supported = false;
    FakeRecorder.defaultType = "audio/ogg";
    const made = fakeStream();
    track = made.track;
    getUserMedia = vi.fn(async () => made.stream);
    vi.stubGlobal("MediaRecorder", FakeRecorder);
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia } });
    // No audio context: no meter.
    vi.stubGlobal("AudioContext", undefined);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("asks for exactly the given device, else any audio input, in WebM only when supported", async () => {
    const { result } = renderHook(() => useRecorder());
    await act(() => result.current.startRecording("mic-2"));
    expect(getUserMedia).toHaveBeenLastCalledWith({ audio: { deviceId: { exact: "mic-2" } } });
    expect(FakeRecorder.last!.options).toBeUndefined();
    expect(FakeRecorder.last!.start).toHaveBeenCalledWith(100);
    await act(() => result.current.stopRecording({ discard: true }));

    FakeRecorder.supported = true;
    await act(() => result.current.startRecording());
    expect(getUserMedia).toHaveBeenLastCalledWith({ audio: true });
    expect(FakeRecorder.last!.options).toEqual({ mimeType: "audio/webm" });
  });

  it("counts recorded time only", async () => {
    const { result } = renderHook(() => useRecorder());
    await act(() => result.current.startRecording());
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.duration).toBe(1);
    act(() => result.current.pauseRecording());
    act(() => vi.advanceTimersByTime(5000));
    expect(result.current).toMatchObject({ isPaused: true, duration: 1 });
    act(() => result.current.resumeRecording());
    act(() => vi.advanceTimersByTime(500));
    expect(result.current).toMatchObject({ isPaused: false, duration: 1.5 });
  });

  it("announces one level of 0 at pause", async () => {
    const levels: number[] = [];
    const listen = (event: Event) => levels.push((event as CustomEvent).detail.level);
    window.addEventListener(RECORDING_LEVEL_EVENT, listen);
    const { result } = renderHook(() => useRecorder());
    await act(() => result.current.startRecording());
    act(() => result.current.pauseRecording());
    act(() => result.current.pauseRecording());
    window.removeEventListener(RECORDING_LEVEL_EVENT, listen);
    expect(levels).toEqual([0]);
  });

  it("a stop without a start gives null and leaves the error alone", async () => {
    const { result } = renderHook(() => useRecorder());
    let stopped: unknown = "unset";
    await act(async () => {
      stopped = await result.current.stopRecording();
    });
    expect(stopped).toBeNull();
    expect(result.current.error).toBeNull();
  });

  it("a stop with nothing recorded gives null and 'No audio captured'; the microphone is let go", async () => {
    const { result } = renderHook(() => useRecorder());
    await act(() => result.current.startRecording());
    FakeRecorder.last!.chunk(0);
    let stopped: unknown = "unset";
    await act(async () => {
      stopped = await result.current.stopRecording();
    });
    expect(stopped).toBeNull();
    expect(result.current).toMatchObject({ error: "No audio captured", isRecording: false });
    expect(track.stop).toHaveBeenCalled();
  });

  it("a recording that cannot be decoded gives 'Failed to process recording'", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.stubGlobal(
      "AudioContext",
      class {
        state = "running";
        decodeAudioData = () =>
          Promise.reject(new DOMException("Decoding failed", "EncodingError"));
        close = vi.fn(async () => {});
        // The meter's part of the graph.
        createAnalyser = () => ({ connect() {}, disconnect() {}, getByteTimeDomainData() {} });
        createMediaStreamSource = () => ({ connect() {}, disconnect() {} });
      },
    );
    const { result } = renderHook(() => useRecorder());
    await act(() => result.current.startRecording());
    FakeRecorder.last!.chunk(10);
    let stopped: unknown = "unset";
    await act(async () => {
      stopped = await result.current.stopRecording();
    });
    expect(stopped).toBeNull();
    expect(result.current.error).toBe("Failed to process recording");
  });

  it("an MP4 recording is stopped at the next fragment, and what came after the stop is cut", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "performance"] });
    FakeRecorder.defaultType = "audio/mp4";
    const decodedFrames = 3 * 16_000;
    vi.stubGlobal(
      "AudioContext",
      class {
        // No meter: this test is about the stop.
        createAnalyser = () => {
          throw new Error("no meter here");
        };
        decodeAudioData = async () => ({
          numberOfChannels: 1,
          length: decodedFrames,
          sampleRate: 16_000,
          getChannelData: () => new Float32Array(decodedFrames),
        });
        close = async () => {};
      },
    );
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result } = renderHook(() => useRecorder());
    await act(() => result.current.startRecording());
    const recorder = FakeRecorder.last!;
    recorder.chunk(800);
    let stopping!: Promise<unknown>;
    act(() => {
      stopping = result.current.stopRecording();
    });
    expect(result.current.isRecording).toBe(false);
    await act(async () => vi.advanceTimersByTime(300));
    recorder.chunk(0);
    expect(recorder.stop).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(300));
    await act(async () => recorder.chunk(8000));
    expect(recorder.stop).toHaveBeenCalled();
    let stopped: { audioData: Float32Array } | null = null;
    await act(async () => {
      stopped = (await stopping) as { audioData: Float32Array };
    });
    // 0.6 s recorded past the stop, of which 0.15 s stays.
    expect(stopped!.audioData.length).toBe(decodedFrames - 0.45 * 16_000);
  });

  it("a refused microphone sets the platform's message and rejects", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    getUserMedia.mockRejectedValue(new DOMException("Permission denied", "NotAllowedError"));
    const { result } = renderHook(() => useRecorder());
    await act(async () => {
      await expect(result.current.startRecording()).rejects.toThrow("Permission denied");
    });
    expect(result.current).toMatchObject({ error: "Permission denied", isRecording: false });
  });

  it("a meter that fails to start is a warning; the recording goes on", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new Error("no audio device");
        }
      },
    );
    const { result } = renderHook(() => useRecorder());
    await act(() => result.current.startRecording());
    expect(warn).toHaveBeenCalledWith(
      "Failed to start recording level updates:",
      expect.any(Error),
    );
    expect(result.current.isRecording).toBe(true);
  });

  it("a screen that goes away while the microphone opens closes it again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let grant!: (stream: MediaStream) => void;
    const made = fakeStream();
    getUserMedia.mockImplementation(() => new Promise((resolve) => (grant = resolve)));
    const { result, unmount } = renderHook(() => useRecorder());
    let starting!: Promise<void>;
    act(() => {
      starting = result.current.startRecording();
    });
    unmount();
    grant(made.stream);
    await expect(starting).rejects.toThrow();
    expect(made.track.stop).toHaveBeenCalled();
  });

  it("a screen that goes away stops the recorder and every track", async () => {
    const { result, unmount } = renderHook(() => useRecorder());
    await act(() => result.current.startRecording());
    const recorder = FakeRecorder.last!;
    unmount();
    expect(recorder.stop).toHaveBeenCalled();
    expect(track.stop).toHaveBeenCalled();
  });
});

describe("recording arithmetic", () => {
  it.each([
    [[128, 128, 128, 128], 0],
    [[0, 255, 0, 255], 1],
    [[120, 136, 120, 136], Math.min(1, Math.sqrt(8 / 128) * 1.5)],
  ])("level of %j is %f", (bytes, level) => {
    expect(levelFromTimeDomain(bytes)).toBeCloseTo(level, 10);
  });

  it("mixes channels by averaging and keeps a mono buffer as it is", () => {
    const channels = [new Float32Array([1, 0.5, -1]), new Float32Array([0, 0.5, 1])];
    const stereo = { numberOfChannels: 2, length: 3, getChannelData: (c: number) => channels[c]! };
    expect(Array.from(mixToMono(stereo))).toEqual([0.5, 0.5, 0]);
    const mono = { numberOfChannels: 1, length: 3, getChannelData: () => channels[0]! };
    expect(Array.from(mixToMono(mono))).toEqual([1, 0.5, -1]);
  });

  it.each([
    [48_001, 48_000, 16_001],
    [48_000, 48_000, 16_000],
    [44_100, 44_100, 16_000],
    [1, 44_100, 1],
    [0, 48_000, 0],
  ])("%i frames at %i Hz become %i frames at 16 kHz", (frames, rate, expected) => {
    expect(resampledLength(frames, rate)).toBe(expected);
  });
});

describe("fragment header repair", () => {
  const box = (type: string, payload: number[]) => {
    const bytes = new Uint8Array(8 + payload.length);
    new DataView(bytes.buffer).setUint32(0, bytes.length);
    bytes.set(
      [...type].map((c) => c.charCodeAt(0)),
      4,
    );
    bytes.set(payload, 8);
    return [...bytes];
  };
  const file = (...boxes: number[][]) => new Uint8Array(boxes.flat());
  const ftyp = box("ftyp", [1, 2, 3, 4]);
  const moov = box("moov", [5]);
  const moof = (n: number) => box("moof", [n, n]);
  const mdat = box("mdat", [9, 9, 9]);

  it("drops a fragment header repeated right before its data", () => {
    const damaged = file(ftyp, moov, moof(1), mdat, moof(2), moof(2), mdat);
    expect(dropRepeatedFragmentHeaders(damaged)).toEqual(
      file(ftyp, moov, moof(1), mdat, moof(2), mdat),
    );
  });

  it.each([
    ["a sound file", file(ftyp, moov, moof(1), mdat, moof(2), mdat)],
    ["different headers in a row", file(ftyp, moov, moof(1), moof(2), mdat)],
    ["something else than an ISO media file", file(box("RIFF", [1, 2]), moof(1), moof(1))],
    ["a truncated box", file(ftyp, moof(1), moof(1)).subarray(0, 30)],
  ])("leaves %s untouched", (_, bytes) => {
    expect(dropRepeatedFragmentHeaders(bytes)).toBe(bytes);
  });
});
