// The entry page goes away (another screen opens) while an inline recording runs: the page's hooks
// together, over a stand-in for the platform's recorder, in the order the page tears down: the hooks'
// clean-up first, the editor's destruction on a later turn.
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { ElectronAPI } from "../compat";
import type { RecordingHostArgs } from "./types";
import { useInlineRecording } from "./useInlineRecording";

class FakeRecorder extends EventTarget {
  static isTypeSupported = () => true;
  state: RecordingState = "inactive";
  readonly mimeType = "audio/webm";
  start() {
    this.state = "recording";
  }
  // As the platform's: the last chunk and the stop event come on a later turn.
  stop() {
    this.state = "inactive";
    setTimeout(() => {
      const last = Object.assign(new Event("dataavailable"), {
        data: new Blob([new Uint8Array(10)]),
      });
      this.dispatchEvent(last);
      this.dispatchEvent(new Event("stop"));
    });
  }
}

let track: { stop: ReturnType<typeof vi.fn> };
let layer: ReturnType<typeof installLayer>;

function installLayer() {
  const layer = {
    files: {
      saveRecordingWav: vi.fn(async (_bytes: Uint8Array, _trim: number) => ({
        filePath: "/tmp/marglets-recording-1.wav",
        durationSec: 2,
      })),
      deleteTempAudio: vi.fn(async () => true),
    },
    audio: {
      stageRecording: vi.fn(async () => ({ fileId: "file-1", filePath: "take.wav" })),
    },
    transcription: { run: vi.fn(async () => {}), onProgress: vi.fn(), offProgress: vi.fn() },
  };
  window.electronAPI = layer as unknown as ElectronAPI;
  return layer;
}

beforeEach(() => {
  track = { stop: vi.fn() };
  const stream = { getTracks: () => [track] } as unknown as MediaStream;
  vi.stubGlobal("MediaRecorder", FakeRecorder);
  vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: vi.fn(async () => stream) } });
  // No audio context: no meter.
  vi.stubGlobal("AudioContext", undefined);
  layer = installLayer();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

it.each([
  ["kept: stored as a new take of its entry and transcribed", false],
  ["discarded before: nothing is stored", true],
])("a recording whose page goes away is %s", async (_, discarded) => {
  const { result, unmount } = renderHook(() => useInlineRecording("entry-1"));
  const host = result.current.inlineRecording;
  const destroyed: (() => void)[] = [];
  const editor = { on: (_name: string, fn: () => void) => destroyed.push(fn) };
  const args = { recordingId: "rec-a", editor, selection: {} } as unknown as RecordingHostArgs;
  await act(() => host.onStartRecording!(args));
  if (discarded) act(() => host.onCancelRecording!(args));

  unmount();
  // The microphone goes with the page, before anything is stored.
  expect(track.stop).toHaveBeenCalled();
  destroyed.forEach((fn) => fn());
  await act(() => new Promise((resolve) => setTimeout(resolve, 20)));

  if (discarded) {
    expect(layer.files.saveRecordingWav).not.toHaveBeenCalled();
    expect(layer.audio.stageRecording).not.toHaveBeenCalled();
    return;
  }
  // Everything recorded, the chunk that came after the page went too.
  expect(layer.files.saveRecordingWav).toHaveBeenCalledWith(new Uint8Array(10), 0);
  expect(layer.audio.stageRecording).toHaveBeenCalledWith(
    "entry-1",
    "/tmp/marglets-recording-1.wav",
    2,
  );
  expect(layer.transcription.run).toHaveBeenCalledWith("take.wav", "entry-1", {
    fileId: "file-1",
    persist: true,
  });
});
