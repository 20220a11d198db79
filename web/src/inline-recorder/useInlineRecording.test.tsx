import { Editor } from "@tiptap/core";
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ElectronAPI } from "../compat";
import type { MicrophoneAccessResult } from "../compat/system";
import { buildEditorExtensions } from "../editor/extensions";
import { MicrophonePermissionDialog } from "../entry-page/MicrophonePermissionDialog";
import type { RecordingHostArgs } from "./types";
import { useInlineRecording } from "./useInlineRecording";

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

// The dictation stands in: the test plays its result and error callbacks.
const dictation = vi.hoisted(() => ({
  callbacks: null as null | {
    onResult(r: { text: string; filePath: string }): void;
    onError(m: string): void;
  },
  startDictation: vi.fn(async () => true),
  stopDictation: vi.fn(async (_entryId: string) => {}),
  cancelDictation: vi.fn(async () => {}),
}));
vi.mock("../capture", () => ({
  useDictation: (
    onResult: (r: { text: string; filePath: string }) => void,
    onError: (m: string) => void,
  ) => {
    dictation.callbacks = { onResult, onError };
    return {
      isRecording: false,
      isTranscribing: false,
      duration: 0,
      error: null,
      startDictation: dictation.startDictation,
      stopDictation: dictation.stopDictation,
      cancelDictation: dictation.cancelDictation,
    };
  },
}));

const GRANTED: MicrophoneAccessResult = { granted: true, status: "granted" };
const DENIED: MicrophoneAccessResult = { granted: false, status: "denied", message: "no" };

let access: ReturnType<typeof vi.fn>;
let openSettings: ReturnType<typeof vi.fn>;

beforeEach(() => {
  access = vi.fn(async () => GRANTED);
  openSettings = vi.fn(async () => {});
  window.electronAPI = {
    permissions: { requestMicrophoneAccess: access, openMicrophoneSettings: openSettings },
  } as unknown as ElectronAPI;
  dictation.startDictation.mockClear();
  dictation.stopDictation.mockClear();
  dictation.cancelDictation.mockClear();
  toast.error.mockClear();
});
afterEach(() => cleanup());

const args = (recordingId: string) =>
  ({ recordingId, editor: {}, selection: {} }) as unknown as RecordingHostArgs;
const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function mountHook(entryId: string | null = "entry-1") {
  return renderHook((id: string | null) => useInlineRecording(id), { initialProps: entryId });
}

describe("the microphone gate", () => {
  it("allows at once when access is granted", async () => {
    const { result } = mountHook();
    await expect(result.current.inlineRecording.onBeforeRecording!()).resolves.toEqual({
      allowed: true,
    });
    expect(result.current.micPermissionDialog.open).toBe(false);
  });

  it("denied: the dialog waits; Open settings keeps it, a denied Retry keeps it, a granted Retry allows", async () => {
    access.mockResolvedValueOnce(DENIED).mockResolvedValueOnce(DENIED);
    const { result } = mountHook();
    let answer: unknown;
    void result.current.inlineRecording.onBeforeRecording!().then((value) => (answer = value));
    await flush();
    expect(result.current.micPermissionDialog.open).toBe(true);
    act(() => result.current.micPermissionDialog.onOpenSettings());
    expect(openSettings).toHaveBeenCalledTimes(1);
    act(() => result.current.micPermissionDialog.onRetry());
    await flush();
    expect(result.current.micPermissionDialog.open).toBe(true);
    expect(answer).toBeUndefined();
    act(() => result.current.micPermissionDialog.onRetry());
    await flush();
    expect(result.current.micPermissionDialog.open).toBe(false);
    expect(answer).toEqual({ allowed: true });
  });

  it.each<[string, () => void, unknown]>([
    ["Cancel refuses without a message", () => {}, { allowed: false }],
    [
      "a failed Retry closes and refuses as unconfirmed",
      () => access.mockRejectedValueOnce(new Error("bus")),
      { allowed: false, message: "Microphone access could not be confirmed." },
    ],
  ])("%s", async (_, prepare, expected) => {
    access.mockResolvedValueOnce(DENIED);
    const { result } = mountHook();
    const answer = result.current.inlineRecording.onBeforeRecording!();
    await flush();
    prepare();
    if ((expected as { message?: string }).message) {
      act(() => result.current.micPermissionDialog.onRetry());
    } else {
      act(() => result.current.micPermissionDialog.onDismiss());
    }
    await expect(answer).resolves.toEqual(expected);
    await flush();
    expect(result.current.micPermissionDialog.open).toBe(false);
  });

  it("a failed first request refuses as unconfirmed without the dialog", async () => {
    access.mockRejectedValueOnce(new Error("bus"));
    const { result } = mountHook();
    await expect(result.current.inlineRecording.onBeforeRecording!()).resolves.toEqual({
      allowed: false,
      message: "Microphone access could not be confirmed.",
    });
    expect(result.current.micPermissionDialog.open).toBe(false);
  });

  it('"Cancel" in the dialog reaches the user as "Recording cannot start." and inserts no block', async () => {
    access.mockResolvedValue(DENIED);
    const { result } = mountHook();
    const editor = new Editor({
      extensions: buildEditorExtensions({ inlineRecording: result.current.inlineRecording }),
      content: "<p>x</p>",
    });
    editor.commands.startInlineRecording();
    await flush();
    const dialog = render(<MicrophonePermissionDialog {...result.current.micPermissionDialog} />);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    dialog.unmount();
    await flush();
    expect(editor.getHTML()).toBe("<p>x</p>");
    expect(toast.error).toHaveBeenCalledWith("Recording unavailable", {
      description: "Recording cannot start.",
      duration: 7_000,
      id: "inline-recording-error",
    });
    editor.destroy();
  });
});

describe("one recording at a time", () => {
  it("the running recording's stop resolves with its transcript; others get no recording", async () => {
    const { result } = mountHook("entry-1");
    const host = result.current.inlineRecording;
    await host.onStartRecording!(args("rec-a"));
    expect(dictation.startDictation).toHaveBeenCalledTimes(1);
    // While it runs, the gate and a second start refuse; a stop or cancel of another block is ignored.
    await expect(host.onBeforeRecording!()).resolves.toEqual({
      allowed: false,
      message: "Another recording is still in progress.",
    });
    await expect(host.onStartRecording!(args("rec-b"))).rejects.toThrow(
      "Another recording is still in progress.",
    );
    await expect(host.onStopRecording!(args("rec-b"))).rejects.toThrow("No recording available");
    host.onCancelRecording!(args("rec-b"));
    expect(dictation.cancelDictation).not.toHaveBeenCalled();

    const stopped = host.onStopRecording!(args("rec-a"));
    expect(dictation.stopDictation).toHaveBeenCalledWith("entry-1");
    dictation.callbacks!.onResult({ text: "hello", filePath: "x.wav" });
    await expect(stopped).resolves.toEqual({ transcript: "hello" });
    await expect(host.onBeforeRecording!()).resolves.toEqual({ allowed: true });
  });

  it("the take goes to the entry shown at the start, and a failure rejects the stop", async () => {
    const { result, rerender } = mountHook("entry-1");
    const host = result.current.inlineRecording;
    await host.onStartRecording!(args("rec-a"));
    rerender("entry-2");
    expect(result.current.inlineRecording).toBe(host);
    const stopped = host.onStopRecording!(args("rec-a"));
    expect(dictation.stopDictation).toHaveBeenCalledWith("entry-1");
    dictation.callbacks!.onError("Transcription produced no segments");
    await expect(stopped).rejects.toThrow("Transcription produced no segments");
  });

  it("a capture failure before the stop surfaces at the stop", async () => {
    const { result } = mountHook();
    const host = result.current.inlineRecording;
    await host.onStartRecording!(args("rec-a"));
    dictation.callbacks!.onError("NotFoundError");
    const stopped = host.onStopRecording!(args("rec-a"));
    dictation.callbacks!.onError("No recording available");
    await expect(stopped).rejects.toThrow("No recording available");
  });

  it("cancelling its own recording frees the page; without an entry nothing starts", async () => {
    const { result } = mountHook(null);
    const host = result.current.inlineRecording;
    await expect(host.onStartRecording!(args("rec-a"))).rejects.toThrow(
      "Cannot start inline recording: No entry ID provided",
    );
    const withEntry = mountHook("entry-1").result.current.inlineRecording;
    await withEntry.onStartRecording!(args("rec-a"));
    withEntry.onCancelRecording!(args("rec-a"));
    expect(dictation.cancelDictation).toHaveBeenCalledTimes(1);
    await expect(withEntry.onBeforeRecording!()).resolves.toEqual({ allowed: true });
  });

  it("the text step returns the transcript unchanged; errors become one replacing toast", async () => {
    const { result } = mountHook();
    const host = result.current.inlineRecording;
    await expect(
      host.onPolishText!({ editor: {} as Editor, transcript: " a ", recordingId: "r" }),
    ).resolves.toBe(" a ");
    vi.spyOn(console, "error").mockImplementation(() => {});
    host.onError!("");
    expect(toast.error).toHaveBeenLastCalledWith("Recording unavailable", {
      description: "Could not start recording.",
      duration: 7_000,
      id: "inline-recording-error",
    });
  });
});

describe("the microphone dialog", () => {
  it("says what to do and offers its three buttons in order", () => {
    const handlers = { onOpenSettings: vi.fn(), onRetry: vi.fn(), onDismiss: vi.fn() };
    render(<MicrophonePermissionDialog open {...handlers} />);
    expect(screen.getByRole("dialog").textContent).toContain(
      "Marglets needs microphone access to record notes. Open system settings, allow Marglets under Privacy & Security → Microphone, then retry.",
    );
    expect(screen.getByRole("heading").textContent).toBe("Microphone access required");
    const buttons = screen.getAllByRole("button").map((button) => button.textContent);
    expect(buttons.slice(0, 3)).toEqual(["Cancel", "Open system settings", "Retry"]);
    fireEvent.click(screen.getByRole("button", { name: "Open system settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect([handlers.onOpenSettings, handlers.onRetry].map((f) => f.mock.calls.length)).toEqual([
      1, 1,
    ]);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(handlers.onDismiss).toHaveBeenCalledTimes(1);
  });
});
