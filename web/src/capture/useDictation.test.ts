import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../bridge";
import type { ElectronAPI, TranscriptionEvent, TranscriptionListener } from "../compat";
import type { RecordingResult } from "./decode";
import type { EncodedRecording } from "./useRecorder";

// The recorder is replaced: these tests are about what the dictation does with a take.
const recorder = vi.hoisted(() => ({
  startRecording: vi.fn(async (_deviceId?: string) => {}),
  stopRecording: vi.fn(
    async (_options?: { discard?: boolean }): Promise<RecordingResult | null> => null,
  ),
  stopRecordingEncoded: vi.fn(async (): Promise<EncodedRecording | null> => null),
}));
vi.mock("./useRecorder", () => ({
  useRecorder: () => ({
    isRecording: false,
    isPaused: false,
    duration: 0,
    error: null,
    pauseRecording: () => {},
    resumeRecording: () => {},
    ...recorder,
  }),
}));

const { useDictation, DICTATION_TIMEOUT_MS } = await import("./useDictation");

const ENTRY = "2f1e7c9a-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
const OTHER = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const TEMP = "/tmp/marglets-recording-1.wav";
const STORED = "/data/entries/take.wav";

function installLayer() {
  let listeners: TranscriptionListener[] = [];
  const layer = {
    files: {
      saveRecordingWav: vi.fn(async (_bytes: Uint8Array, _trimEndSeconds?: number) => ({
        filePath: TEMP,
        durationSec: 2,
      })),
      deleteTempAudio: vi.fn(async (_path: string) => true),
    },
    audio: {
      stageRecording: vi.fn(async (_entryId: string, _temp: string, _duration: number) => ({
        fileId: "file-1",
        filePath: STORED,
      })),
    },
    transcription: {
      run: vi.fn(async () => {}),
      onProgress: vi.fn((listener: TranscriptionListener) => listeners.push(listener)),
      offProgress: vi.fn((listener: TranscriptionListener) => {
        listeners = listeners.filter((l) => l !== listener);
      }),
    },
  };
  window.electronAPI = layer as unknown as ElectronAPI;
  const emit = (event: TranscriptionEvent) =>
    act(() => {
      for (const listener of [...listeners]) listener({ channel: "transcription:progress" }, event);
    });
  return { layer, emit, listenerCount: () => listeners.length };
}

function mountDictation() {
  const onResult = vi.fn();
  const onError = vi.fn();
  const onDeviceFallback = vi.fn();
  const view = renderHook(() => useDictation(onResult, onError, { onDeviceFallback }));
  const stop = (entryId = ENTRY) => act(() => view.result.current.stopDictation(entryId));
  return { ...view, onResult, onError, onDeviceFallback, stop };
}

const handlers = () => ({ onResult: vi.fn(), onError: vi.fn() });

const take = (trimEndSeconds = 0): EncodedRecording => ({
  bytes: new Uint8Array([1, 2, 3]),
  mimeType: "audio/mp4",
  trimEndSeconds,
});

describe("dictation", () => {
  beforeEach(() => {
    recorder.startRecording.mockReset().mockResolvedValue(undefined);
    recorder.stopRecording.mockReset().mockResolvedValue(null);
    recorder.stopRecordingEncoded.mockReset().mockResolvedValue(take(0.5));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("stores the take in the entry, runs its transcription and hands back the text", async () => {
    const { layer, emit, listenerCount } = installLayer();
    const { result, onResult, onError, stop } = mountDictation();
    await act(() => result.current.startDictation());
    await stop();
    expect(result.current.isTranscribing).toBe(true);
    // The recorded bytes go to the native conversion undecoded, with the overrun to cut.
    expect(layer.files.saveRecordingWav).toHaveBeenCalledWith(new Uint8Array([1, 2, 3]), 0.5);
    expect(layer.audio.stageRecording).toHaveBeenCalledWith(ENTRY, TEMP, 2);
    expect(layer.transcription.run).toHaveBeenCalledWith(STORED, ENTRY, {
      fileId: "file-1",
      persist: true,
    });
    emit({ type: "status", entryId: ENTRY, message: "transcribing", progress: 40 });
    expect(result.current.isTranscribing).toBe(true);
    emit({ type: "success", entryId: ENTRY, result: { text: " hello world", segments: [] } });
    expect(onResult).toHaveBeenCalledWith({ text: " hello world", filePath: STORED });
    expect(onError).not.toHaveBeenCalled();
    expect(result.current).toMatchObject({ isTranscribing: false, error: null });
    expect(listenerCount()).toBe(0);
    expect(layer.files.deleteTempAudio).not.toHaveBeenCalled();
  });

  it.each<[string, TranscriptionEvent, string]>([
    [
      "an empty transcript",
      { type: "success", result: { text: "", segments: [] } },
      "No text transcribed",
    ],
    [
      "an error event without a text",
      { type: "error", entryId: ENTRY, error: "" },
      "Transcription failed",
    ],
    [
      "an error event with its text",
      { type: "error", entryId: ENTRY, fileId: "file-1", error: "Model not found." },
      "Model not found.",
    ],
  ])("%s ends the dictation with an error", async (_, event, message) => {
    const { layer, emit, listenerCount } = installLayer();
    const { result, onResult, onError, stop } = mountDictation();
    await stop();
    emit(event);
    expect(onError.mock.calls).toEqual([[message]]);
    expect(onResult).not.toHaveBeenCalled();
    expect(result.current).toMatchObject({ isTranscribing: false, error: message });
    expect(listenerCount()).toBe(0);
    // The take is staged: nothing is deleted.
    expect(layer.files.deleteTempAudio).not.toHaveBeenCalled();
  });

  it("ignores other entries' events, status events and another take's final event", async () => {
    const { emit } = installLayer();
    const { result, onResult, onError, stop } = mountDictation();
    await stop();
    emit({ type: "success", entryId: OTHER, result: { text: "not mine", segments: [] } });
    emit({ type: "error", entryId: OTHER, error: "not mine" });
    emit({ type: "status", message: "converting" });
    emit({
      type: "success",
      entryId: ENTRY,
      fileId: "file-0",
      result: { text: "earlier", segments: [] },
    });
    emit({ type: "error", entryId: ENTRY, fileId: "file-0", error: "earlier" });
    expect(result.current.isTranscribing).toBe(true);
    expect(onResult).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
    emit({
      type: "success",
      entryId: ENTRY,
      fileId: "file-1",
      result: { text: "mine", segments: [] },
    });
    expect(onResult).toHaveBeenCalledWith({ text: "mine", filePath: STORED });
  });

  it("times out after 120 s; a success that arrives later changes nothing", async () => {
    vi.useFakeTimers();
    const { emit, listenerCount } = installLayer();
    const { result, onResult, onError, stop } = mountDictation();
    await stop();
    act(() => vi.advanceTimersByTime(DICTATION_TIMEOUT_MS - 1));
    expect(onError).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onError.mock.calls).toEqual([["Transcription timed out"]]);
    expect(result.current).toMatchObject({
      isTranscribing: false,
      error: "Transcription timed out",
    });
    expect(listenerCount()).toBe(0);
    emit({ type: "success", entryId: ENTRY, result: { text: "late", segments: [] } });
    expect(onResult).not.toHaveBeenCalled();
  });

  it("an outcome that arrives while the run is being started starts no timer", async () => {
    vi.useFakeTimers();
    const { layer, emit } = installLayer();
    layer.transcription.run.mockImplementation(async () => {
      emit({ type: "success", entryId: ENTRY, result: { text: "quick", segments: [] } });
    });
    const { onResult, onError, stop } = mountDictation();
    await stop();
    act(() => vi.advanceTimersByTime(DICTATION_TIMEOUT_MS * 2));
    expect(onResult).toHaveBeenCalledTimes(1);
    expect(onError).not.toHaveBeenCalled();
  });

  it("a staging failure deletes the temporary file and reports the failure", async () => {
    const { layer } = installLayer();
    layer.audio.stageRecording.mockRejectedValue(
      new Error("No space left on device (os error 28)"),
    );
    const { result, onError, stop } = mountDictation();
    await stop();
    expect(layer.files.deleteTempAudio).toHaveBeenCalledWith(TEMP);
    expect(layer.transcription.run).not.toHaveBeenCalled();
    expect(onError.mock.calls).toEqual([["No space left on device (os error 28)"]]);
    expect(result.current).toMatchObject({
      isTranscribing: false,
      error: "No space left on device (os error 28)",
    });
  });

  it("a failed deletion of the temporary file is only a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { layer } = installLayer();
    layer.audio.stageRecording.mockRejectedValue(new Error("staging failed"));
    layer.files.deleteTempAudio.mockRejectedValue("Permission denied (os error 13)");
    const { onError, stop } = mountDictation();
    await stop();
    await act(async () => {});
    expect(onError.mock.calls).toEqual([["staging failed"]]);
    expect(warn).toHaveBeenCalledWith(
      "Failed to delete temp audio file:",
      "Permission denied (os error 13)",
    );
  });

  it("a stop without a recording, and a failing start, report their texts", async () => {
    const { layer } = installLayer();
    recorder.stopRecordingEncoded.mockResolvedValue(null);
    recorder.startRecording.mockRejectedValue(
      new DOMException("Requested device not found", "NotFoundError"),
    );
    const { result, onError, stop } = mountDictation();
    let started: boolean | undefined;
    await act(async () => {
      started = await result.current.startDictation();
    });
    expect(started).toBe(false);
    await stop();
    expect(onError.mock.calls).toEqual([
      ["Requested device not found"],
      ["No recording available"],
    ]);
    expect(layer.files.saveRecordingWav).not.toHaveBeenCalled();
  });

  it("a take that cannot be decoded is no recording; other saving failures keep their text", async () => {
    const { layer } = installLayer();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    layer.files.saveRecordingWav
      .mockRejectedValueOnce(
        new CommandError(
          "recording_unreadable",
          "Failed to process recording: ffmpeg exited with exit status: 1: Invalid data",
        ),
      )
      .mockRejectedValueOnce("Failed to save temp audio: No space left on device (os error 28)");
    const { onError, stop } = mountDictation();
    await stop();
    await stop();
    expect(onError.mock.calls).toEqual([
      ["No recording available"],
      ["Failed to save temp audio: No space left on device (os error 28)"],
    ]);
    expect(logged).toHaveBeenCalledWith(
      "Failed to process recording:",
      "Failed to process recording: ffmpeg exited with exit status: 1: Invalid data",
    );
    expect(layer.audio.stageRecording).not.toHaveBeenCalled();
    logged.mockRestore();
  });

  it("cancel drops the recording, the listener and the timer", async () => {
    vi.useFakeTimers();
    const { layer, emit, listenerCount } = installLayer();
    const { result, onResult, onError, stop } = mountDictation();
    await stop();
    await act(() => result.current.cancelDictation());
    expect(recorder.stopRecording).toHaveBeenLastCalledWith({ discard: true });
    expect(listenerCount()).toBe(0);
    expect(result.current).toMatchObject({ isTranscribing: false, error: null });
    emit({ type: "success", entryId: ENTRY, result: { text: "late", segments: [] } });
    act(() => vi.advanceTimersByTime(DICTATION_TIMEOUT_MS));
    expect(onResult).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
    expect(layer.files.deleteTempAudio).not.toHaveBeenCalled();
  });

  it("cancel while the take is being saved deletes the saved file and stages nothing", async () => {
    const { layer } = installLayer();
    let saved!: (answer: { filePath: string; durationSec: number }) => void;
    layer.files.saveRecordingWav.mockImplementation(
      () => new Promise((resolve) => (saved = resolve)),
    );
    const { result, onError } = mountDictation();
    let stopping!: Promise<void>;
    await act(async () => {
      stopping = result.current.stopDictation(ENTRY);
    });
    await act(() => result.current.cancelDictation());
    await act(async () => {
      saved({ filePath: TEMP, durationSec: 2 });
      await stopping;
    });
    expect(layer.audio.stageRecording).not.toHaveBeenCalled();
    expect(layer.files.deleteTempAudio).toHaveBeenCalledWith(TEMP);
    expect(onError).not.toHaveBeenCalled();
  });

  it("unmounting removes the listener and stops the timer", async () => {
    vi.useFakeTimers();
    const { emit, listenerCount } = installLayer();
    const { onResult, onError, stop, unmount } = mountDictation();
    await stop();
    unmount();
    expect(listenerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(DICTATION_TIMEOUT_MS));
    emit({ type: "success", entryId: ENTRY, result: { text: "late", segments: [] } });
    expect(onResult).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });

  it("records from the chosen device; one that is gone gives way to the default, a refusal does not", async () => {
    installLayer();
    const { result, onError, onDeviceFallback } = mountDictation();
    const named = (name: string) => Object.assign(new Error(name), { name });

    recorder.startRecording.mockRejectedValueOnce(named("OverconstrainedError"));
    const start = async () => {
      let started: boolean | undefined;
      await act(async () => {
        started = await result.current.startDictation("usb-mic");
      });
      return started;
    };
    expect(await start()).toBe(true);
    expect(recorder.startRecording.mock.calls.map((call) => call[0])).toEqual([
      "usb-mic",
      undefined,
    ]);
    expect(onDeviceFallback).toHaveBeenCalledWith("usb-mic");

    recorder.startRecording.mockClear().mockRejectedValueOnce(named("NotAllowedError"));
    expect(await start()).toBe(false);
    expect(recorder.startRecording.mock.calls.map((call) => call[0])).toEqual(["usb-mic"]);
    expect(onError).toHaveBeenLastCalledWith("NotAllowedError");
    expect(onDeviceFallback).toHaveBeenCalledTimes(1);
  });

  it("two takes wait at once, each for its own outcome; cancelling one leaves the other", async () => {
    const { layer, emit, listenerCount } = installLayer();
    layer.audio.stageRecording
      .mockResolvedValueOnce({ fileId: "file-1", filePath: STORED })
      .mockResolvedValueOnce({ fileId: "file-2", filePath: "/data/entries/other.wav" })
      .mockResolvedValueOnce({ fileId: "file-3", filePath: "/data/entries/third.wav" });
    const { result, onResult } = mountDictation();
    const [left, shown, dropped] = [handlers(), handlers(), handlers()];
    await act(() => result.current.stopDictation(ENTRY, left));
    await act(() => result.current.stopDictation(OTHER, shown));
    await act(() => result.current.stopDictation(OTHER, dropped));
    expect(listenerCount()).toBe(3);

    await act(() => result.current.cancelDictation(dropped));
    expect(listenerCount()).toBe(2);
    emit({
      type: "success",
      entryId: OTHER,
      fileId: "file-3",
      result: { text: "no", segments: [] },
    });
    emit({
      type: "success",
      entryId: OTHER,
      fileId: "file-2",
      result: { text: "two", segments: [] },
    });
    expect(shown.onResult).toHaveBeenCalledWith({
      text: "two",
      filePath: "/data/entries/other.wav",
    });
    expect(result.current.isTranscribing).toBe(true);
    emit({
      type: "success",
      entryId: ENTRY,
      fileId: "file-1",
      result: { text: "one", segments: [] },
    });
    expect(left.onResult).toHaveBeenCalledWith({ text: "one", filePath: STORED });
    expect(dropped.onResult).not.toHaveBeenCalled();
    expect(onResult).not.toHaveBeenCalled();
    expect(result.current.isTranscribing).toBe(false);
    expect(listenerCount()).toBe(0);
  });

  it("a start waits until the last stop has let the microphone go", async () => {
    installLayer();
    let release!: (take: EncodedRecording) => void;
    recorder.stopRecordingEncoded.mockImplementationOnce(
      () => new Promise<EncodedRecording>((resolve) => (release = resolve)),
    );
    const { result } = mountDictation();
    let stopping!: Promise<void>;
    let starting!: Promise<boolean>;
    await act(async () => {
      stopping = result.current.stopDictation(ENTRY);
      starting = result.current.startDictation();
    });
    expect(recorder.startRecording).not.toHaveBeenCalled();
    await act(async () => {
      release(take());
      await stopping;
      await starting;
    });
    expect(recorder.startRecording).toHaveBeenCalledTimes(1);
  });
});
