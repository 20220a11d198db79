import { Editor } from "@tiptap/core";
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ElectronAPI } from "../compat";
import type { MicrophoneAccessResult } from "../compat/system";
import { buildEditorExtensions } from "../editor/extensions";
import { MicrophonePermissionDialog } from "../entry-page/MicrophonePermissionDialog";
import type { RecordingHostArgs } from "./types";
import { useSettingsStore } from "../settings/store";
import { useInlineRecording, type LeftRecordingNotes } from "./useInlineRecording";

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

// The dictation stands in: the test plays its result and error callbacks.
const dictation = vi.hoisted(() => ({
  callbacks: null as null | {
    onResult(r: { text: string; filePath: string }): void;
    onError(m: string): void;
  },
  // eslint-disable-next-line @typescript-eslint/no-unnecessary-type-assertion -- it types the hoisted field
  options: {} as { onDeviceFallback?(deviceId: string): void },
  fresh: true,
  startDictation: vi.fn(async (_deviceId?: string) => true),
  // A stop's own handlers take the place of the hook's: the test plays them.
  stopDictation: vi.fn(
    async (
      _entryId: string,
      handlers?: {
        onResult(r: { text: string; filePath: string }): void;
        onError(m: string): void;
      },
    ) => {
      if (handlers) dictation.callbacks = handlers;
    },
  ),
  cancelDictation: vi.fn(async (_handlers?: unknown) => {}),
}));
vi.mock("../capture", () => ({
  useDictation: (
    onResult: (r: { text: string; filePath: string }) => void,
    onError: (m: string) => void,
    options: { onDeviceFallback?(deviceId: string): void } = {},
  ) => {
    // The hook's own callbacks until a stop brings its own; a re-render does not take them back.
    if (dictation.fresh) dictation.callbacks = { onResult, onError };
    dictation.fresh = false;
    dictation.options = options;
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
  dictation.fresh = true;
  dictation.startDictation.mockClear();
  dictation.stopDictation.mockClear();
  dictation.cancelDictation.mockClear();
  toast.error.mockClear();
});
afterEach(() => cleanup());

const args = (recordingId: string) =>
  ({ recordingId, editor: {}, selection: {} }) as unknown as RecordingHostArgs;
const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function mountHook(entryId: string | null = "entry-1", notes?: LeftRecordingNotes) {
  return renderHook((id: string | null) => useInlineRecording(id, notes), {
    initialProps: entryId,
  });
}

/** An editor that stands in for the real one: it only tells when it goes away. */
function fakeEditor() {
  const onDestroy: (() => void)[] = [];
  return {
    editor: {
      on: (name: string, fn: () => void) => name === "destroy" && onDestroy.push(fn),
    } as unknown as Editor,
    destroy: () => act(() => onDestroy.forEach((fn) => fn())),
  };
}

/** Stored notes of entries, as the entry page keeps them. */
function fakeNotes(initial: Record<string, string>) {
  const html = { ...initial };
  const notes: LeftRecordingNotes = {
    read: (id) => html[id] ?? "",
    write: vi.fn(async (id: string, next: string) => {
      html[id] = next;
    }),
  };
  return { notes, html };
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
    // The gate never rejects; the test reads its answer.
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
    expect(dictation.stopDictation).toHaveBeenCalledWith("entry-1", expect.anything());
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
    expect(dictation.stopDictation).toHaveBeenCalledWith("entry-1", expect.anything());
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

describe("the chosen microphone", () => {
  afterEach(() =>
    useSettingsStore.setState({
      audioConfig: { ...useSettingsStore.getState().audioConfig, microphoneId: "default" },
    }),
  );

  it("records from the device chosen in the settings, and from the default one otherwise", async () => {
    const audioConfig = useSettingsStore.getState().audioConfig;
    const host = mountHook().result.current.inlineRecording;
    for (const [chosen, asked] of [
      ["usb-mic-2", "usb-mic-2"],
      ["default", undefined],
      ["", undefined],
    ] as const) {
      useSettingsStore.setState({ audioConfig: { ...audioConfig, microphoneId: chosen } });
      await host.onStartRecording!(args(`rec-${chosen}`));
      expect(dictation.startDictation).toHaveBeenLastCalledWith(asked);
      host.onCancelRecording!(args(`rec-${chosen}`));
    }
  });

  it("says once that a missing chosen device was replaced by the default one", () => {
    mountHook();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    dictation.options.onDeviceFallback!("gone-mic");
    dictation.options.onDeviceFallback!("gone-mic");
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(toast.error).toHaveBeenLastCalledWith("Chosen microphone not found", {
      description: "Recording from the default microphone instead.",
      duration: 7_000,
      id: "microphone-missing",
    });
  });
});

describe("a recording whose entry is left", () => {
  const NOTE =
    '<p>before</p><audio-recorder id="rec-a" status="recording"></audio-recorder><p>after</p>';

  it("stops, shows as transcribing in its entry's note, then its text takes the block's place; the next entry records at once", async () => {
    const { notes, html } = fakeNotes({ "entry-1": NOTE });
    const { result, rerender } = mountHook("entry-1", notes);
    const host = result.current.inlineRecording;
    const first = fakeEditor();
    await host.onStartRecording!({ ...args("rec-a"), editor: first.editor });

    rerender("entry-2");
    first.destroy();
    expect(dictation.stopDictation).toHaveBeenCalledWith("entry-1", expect.anything());
    await flush();
    expect(html["entry-1"]).toBe(
      '<p>before</p><audio-recorder id="rec-a" status="transcribing"></audio-recorder><p>after</p>',
    );
    await expect(host.onBeforeRecording!()).resolves.toEqual({ allowed: true });

    dictation.callbacks!.onResult({ text: " spoken words ", filePath: "x.wav" });
    await flush();
    expect(html["entry-1"]).toBe("<p>before</p><p>spoken words</p><p>after</p>");
  });

  it("a recording stopped before its entry was left lands there too; a failure marks its block and tells", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const transcribing = NOTE.replace('"recording"', '"transcribing"');
    const { notes, html } = fakeNotes({
      "entry-1": transcribing,
      "entry-2": NOTE.replace("rec-a", "rec-b"),
    });
    const { result, rerender } = mountHook("entry-1", notes);
    const host = result.current.inlineRecording;
    const first = fakeEditor();
    await host.onStartRecording!({ ...args("rec-a"), editor: first.editor });
    const stopped = host.onStopRecording!(args("rec-a"));
    rerender("entry-2");
    first.destroy();
    expect(dictation.stopDictation).toHaveBeenCalledTimes(1);
    dictation.callbacks!.onResult({ text: "said", filePath: "x.wav" });
    await expect(stopped).resolves.toEqual({ transcript: "said" });
    await flush();
    expect(html["entry-1"]).toBe("<p>before</p><p>said</p><p>after</p>");

    const second = fakeEditor();
    await host.onStartRecording!({ ...args("rec-b"), editor: second.editor });
    rerender("entry-3");
    second.destroy();
    dictation.callbacks!.onError("Transcription timed out");
    await flush();
    expect(html["entry-2"]).toBe(
      '<p>before</p><audio-recorder id="rec-b" status="error" errormessage="Transcription timed out"></audio-recorder><p>after</p>',
    );
    expect(toast.error).toHaveBeenLastCalledWith("Recording unavailable", {
      description: "Transcription timed out",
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
