import { Editor } from "@tiptap/core";
import { undoDepth } from "@tiptap/pm/history";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildEditorExtensions } from "../editor/extensions";
import { isRecorderBusy } from "../editor/recorderSlot";
import { DISCARD_CONFIRM_AFTER_MS, findRecorderBlock, makeRecordingId } from "./extension";
import type { InlineRecordingCallbacks, RecordingHostArgs } from "./types";

type Deferred<T> = { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void };
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A host whose stop answers with whatever the test settles later. */
function fakeHost(overrides: Partial<InlineRecordingCallbacks> = {}) {
  const stops: { args: RecordingHostArgs; result: Deferred<{ transcript: string }> }[] = [];
  const host = {
    errors: [] as string[],
    starts: [] as string[],
    cancels: [] as string[],
    stops,
    callbacks: {
      onBeforeRecording: vi.fn(async () => ({ allowed: true })),
      onStartRecording: vi.fn((args: RecordingHostArgs) => {
        host.starts.push(args.recordingId);
      }),
      onStopRecording: vi.fn((args: RecordingHostArgs) => {
        const result = deferred<{ transcript: string }>();
        stops.push({ args, result });
        return result.promise;
      }),
      onCancelRecording: vi.fn((args: RecordingHostArgs) => {
        host.cancels.push(args.recordingId);
      }),
      onPolishText: vi.fn(async ({ transcript }: { transcript: string }) => transcript),
      onError: vi.fn((message: string) => {
        host.errors.push(message);
      }),
      ...overrides,
    } satisfies InlineRecordingCallbacks,
  };
  return host;
}

const editors: Editor[] = [];
function makeEditor(content: string, callbacks?: InlineRecordingCallbacks) {
  const editor = new Editor({
    extensions: buildEditorExtensions({ inlineRecording: callbacks }),
    content,
  });
  editors.push(editor);
  return editor;
}
afterEach(() => {
  for (const editor of editors.splice(0)) if (!editor.isDestroyed) editor.destroy();
  vi.useRealTimers();
});

/** Lets the gate, the start and the text step run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function blocks(editor: Editor) {
  const found: Record<string, unknown>[] = [];
  editor.state.doc.descendants((node) => {
    if (node.type.name === "audioRecorder") found.push({ ...node.attrs });
  });
  return found;
}

/** Puts the caret at the start of the paragraph holding `text`. */
function caretBefore(editor: Editor, text: string) {
  let at = -1;
  editor.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text?.includes(text)) at = pos + node.text.indexOf(text);
  });
  editor.commands.setTextSelection(at);
}

async function startedEditor(content = "<p>one</p><p></p><p>two</p>") {
  const host = fakeHost();
  const editor = makeEditor(content, host.callbacks);
  editor.commands.setTextSelection(6); // the empty paragraph between the two
  editor.commands.startInlineRecording();
  await settle();
  return { host, editor };
}

describe("recording ids", () => {
  it('read "recording-" + milliseconds + "-" + up to six base-36 characters', () => {
    expect(makeRecordingId(1712345678901)).toMatch(/^recording-1712345678901-[0-9a-z]{0,6}$/);
  });
});

describe("starting", () => {
  it("the gate's allow inserts one recording block in place of the empty line and starts the host", async () => {
    const { host, editor } = await startedEditor();
    const [block] = blocks(editor);
    expect(block).toMatchObject({ status: "recording", errorMessage: null, confirmDiscard: false });
    expect(block!.id).toMatch(/^recording-\d+-/);
    expect(typeof block!.startedAt).toBe("number");
    expect(host.starts).toEqual([block!.id]);
    expect(editor.storage.audioRecorder).toMatchObject({
      isRecording: true,
      recordingId: block!.id,
    });
    expect(editor.getHTML()).toBe(
      `<p>one</p><audio-recorder id="${String(block!.id)}" status="recording"></audio-recorder><p>two</p>`,
    );
    expect(isRecorderBusy(editor)).toBe(true);
    // The caret waits past the block, so typing on never replaces it.
    expect(editor.state.selection).toBeInstanceOf(TextSelection);
    expect(editor.state.selection.$from.parent.textContent).toBe("two");
  });

  it("a selected word is replaced by the block", async () => {
    const host = fakeHost();
    const editor = makeEditor("<p>alpha beta gamma</p>", host.callbacks);
    editor.commands.setTextSelection({ from: 7, to: 11 });
    editor.commands.startInlineRecording();
    await settle();
    expect(editor.getText()).not.toContain("beta");
    expect(blocks(editor)).toHaveLength(1);
  });

  it("a selected block gives its place to the new one; the block beside it stays", async () => {
    const host = fakeHost();
    const editor = makeEditor(
      '<p>a</p><audio-recorder id="recording-1-x" status="transcribing"></audio-recorder>' +
        '<audio-recorder id="recording-2-x" status="error" errormessage="failed"></audio-recorder><p>b</p>',
      host.callbacks,
    );
    editor.commands.setNodeSelection(3);
    editor.commands.startInlineRecording();
    await settle();
    expect(blocks(editor).map((block) => [block.status, block.errorMessage])).toEqual([
      ["recording", null],
      ["error", "failed"],
    ]);
    expect(editor.getText()).toContain("b");
  });

  it.each([
    ["refused with a message", async () => ({ allowed: false, message: "busy" }), "busy"],
    ["refused without one", async () => ({ allowed: false }), "Recording cannot start."],
    ["failing", async () => Promise.reject(new Error("gone")), "gone"],
    ["failing without a text", async () => Promise.reject({}), "Recording cannot start."],
  ])("a gate %s inserts nothing and reports %j", async (_, gate, message) => {
    const host = fakeHost({ onBeforeRecording: gate });
    const editor = makeEditor("<p>x</p>", host.callbacks);
    expect(editor.commands.startInlineRecording()).toBe(true);
    await settle();
    expect(blocks(editor)).toEqual([]);
    expect(host.errors).toEqual([message]);
    expect(host.callbacks.onStartRecording).not.toHaveBeenCalled();
  });

  it.each([
    ["rejects", () => Promise.reject(new Error("mic gone")), "mic gone"],
    [
      "throws without a text",
      () => {
        throw new Error("");
      },
      "Failed to start recording",
    ],
  ])(
    "a host start that %s puts the block in error and frees the editor",
    async (_, start, text) => {
      const host = fakeHost({ onStartRecording: start });
      const editor = makeEditor("<p>x</p>", host.callbacks);
      editor.commands.startInlineRecording();
      await settle();
      expect(blocks(editor)).toMatchObject([{ status: "error", errorMessage: text }]);
      expect(host.errors).toEqual([text]);
      expect(editor.storage.audioRecorder.isRecording).toBe(false);
    },
  );

  it("a second start while this editor records does nothing", async () => {
    const { host, editor } = await startedEditor();
    expect(editor.commands.startInlineRecording()).toBe(false);
    await settle();
    expect(blocks(editor)).toHaveLength(1);
    expect(host.callbacks.onBeforeRecording).toHaveBeenCalledTimes(1);
  });
});

describe("stopping", () => {
  it("transcribing, then the trimmed transcript takes the block's place while the user typed above it", async () => {
    const { host, editor } = await startedEditor();
    const id = String(blocks(editor)[0]!.id);
    const depth = undoDepth(editor.state);
    expect(editor.commands.stopInlineRecording()).toBe(true);
    expect(blocks(editor)).toMatchObject([{ status: "transcribing" }]);
    expect(host.stops[0]!.args.recordingId).toBe(id);
    // The status change is no edit of the user's: it adds nothing to undo.
    expect(undoDepth(editor.state)).toBe(depth);

    caretBefore(editor, "one");
    editor.commands.insertContent("typed ");
    const caret = editor.state.selection.from;
    host.stops[0]!.result.resolve({ transcript: "  hello world this is a test " });
    await settle();
    expect(editor.getHTML()).toBe("<p>typed one</p><p>hello world this is a test</p><p>two</p>");
    expect(editor.state.selection.from).toBe(caret);
    expect(editor.storage.audioRecorder).toMatchObject({ isRecording: false, recordingId: null });
  });

  it.each([
    [
      "markup that reads as bare text",
      'hi <img src="x" onerror="alert(1)"><a href="javascript:alert(2)">l</a>',
      "<p>hi l</p>",
    ],
    ["blocks", "<h2>Plan</h2><script>alert(1)</script><p>b</p>", "<h2>Plan</h2><p>b</p>"],
  ])("a transcript with %s enters through the sanitiser as blocks", async (_, transcript, html) => {
    const { host, editor } = await startedEditor();
    editor.commands.stopInlineRecording();
    host.stops[0]!.result.resolve({ transcript });
    await settle();
    expect(editor.getHTML()).toBe(`<p>one</p>${html}<p>two</p>`);
  });

  it.each([
    ["an empty transcript", { transcript: "  " }, undefined, "No transcript returned"],
    [
      "a failed transcription",
      new Error("Transcription produced no segments"),
      undefined,
      "Transcription produced no segments",
    ],
    ["a failure without a text", new Error(""), undefined, "Inline recording failed"],
    ["an empty text step", { transcript: "hi" }, async () => " ", "No polished text returned"],
  ])(
    "%s ends in the error state with its text, also as a toast",
    async (_, outcome, polish, text) => {
      const host = fakeHost(polish ? { onPolishText: polish } : {});
      const editor = makeEditor("<p>x</p>", host.callbacks);
      editor.commands.startInlineRecording();
      await settle();
      editor.commands.stopInlineRecording();
      const { result } = host.stops[0]!;
      if (outcome instanceof Error) result.reject(outcome);
      else result.resolve(outcome);
      await settle();
      expect(blocks(editor)).toMatchObject([{ status: "error", errorMessage: text }]);
      expect(host.errors).toEqual([text]);
    },
  );

  it("a stop for another block leaves the running recording alone", async () => {
    const host = fakeHost();
    const editor = makeEditor(
      '<audio-recorder id="recording-1-stale" status="recording"></audio-recorder><p>x</p>',
      host.callbacks,
    );
    editor.commands.setTextSelection(editor.state.doc.content.size - 1);
    editor.commands.startInlineRecording();
    await settle();
    const running = editor.storage.audioRecorder.recordingId;
    editor.commands.stopInlineRecording("recording-1-stale");
    host.stops[0]!.result.reject(new Error("No recording available"));
    await settle();
    expect(editor.storage.audioRecorder).toMatchObject({ isRecording: true, recordingId: running });
    expect(blocks(editor)).toMatchObject([
      { id: "recording-1-stale", status: "error", errorMessage: "No recording available" },
      { id: running, status: "recording" },
    ]);
  });

  it("a transcript arriving after its editor is gone changes nothing and throws nothing", async () => {
    const { host, editor } = await startedEditor();
    editor.commands.stopInlineRecording();
    editor.destroy();
    host.stops[0]!.result.resolve({ transcript: "late" });
    await settle();
    expect(host.errors).toEqual([]);
  });
});

describe("blocks read back from a saved note", () => {
  it("both element names come back as recorder blocks; only the written attributes are written", () => {
    const editor = makeEditor(
      '<recording-placeholder id="recording-2-b" status="transcribing"></recording-placeholder><audio-recorder id="recording-1-a" status="error" errormessage="12"></audio-recorder>',
    );
    expect(blocks(editor)).toMatchObject([
      { id: "recording-2-b", status: "transcribing", startedAt: null },
      { id: "recording-1-a", status: "error", errorMessage: "12" },
    ]);
    expect(editor.getHTML()).toBe(
      '<audio-recorder id="recording-2-b" status="transcribing"></audio-recorder><audio-recorder id="recording-1-a" status="error" errormessage="12"></audio-recorder>',
    );
  });

  it('one left "recording" stops into the host\'s answer and is discarded at once', async () => {
    const host = fakeHost();
    const saved =
      '<audio-recorder id="recording-1-old" status="recording"></audio-recorder><p>x</p>';
    const editor = makeEditor(saved, host.callbacks);
    expect(editor.commands.stopInlineRecording("recording-1-old")).toBe(true);
    host.stops[0]!.result.reject(new Error("No recording available"));
    await settle();
    expect(blocks(editor)).toMatchObject([
      { status: "error", errorMessage: "No recording available" },
    ]);

    const again = makeEditor(saved, host.callbacks);
    expect(again.commands.requestCancelInlineRecording("recording-1-old")).toBe(true);
    expect(blocks(again)).toEqual([]);
  });

  it("a block that is not recording cannot be stopped", () => {
    const editor = makeEditor(
      '<audio-recorder id="recording-1-a" status="transcribing"></audio-recorder>',
    );
    expect(editor.commands.stopInlineRecording()).toBe(false);
  });
});

describe("discarding", () => {
  it("under 10 s removes the block at once; from 10 s it asks, and keeping goes on", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    const { host, editor } = await startedEditor();
    vi.setSystemTime(1_000_000 + DISCARD_CONFIRM_AFTER_MS - 1);
    const id = String(blocks(editor)[0]!.id);
    // Escape is the editor's key for it.
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    editor.view.dom.dispatchEvent(escape);
    expect(blocks(editor)).toEqual([]);
    expect(host.cancels).toEqual([id]);
    expect(editor.storage.audioRecorder.isRecording).toBe(false);

    editor.commands.startInlineRecording();
    await settle();
    vi.setSystemTime(Date.now() + DISCARD_CONFIRM_AFTER_MS);
    editor.commands.requestCancelInlineRecording();
    expect(blocks(editor)).toMatchObject([{ status: "recording", confirmDiscard: true }]);
    editor.commands.setInlineRecordingDiscardConfirmation(false);
    expect(blocks(editor)).toMatchObject([{ status: "recording", confirmDiscard: false }]);
    expect(editor.storage.audioRecorder.isRecording).toBe(true);
    editor.commands.cancelInlineRecording();
    expect(blocks(editor)).toEqual([]);
  });

  it("Escape without a recording is left to the editor", () => {
    const editor = makeEditor("<p>x</p>", fakeHost().callbacks);
    expect(editor.commands.requestCancelInlineRecording()).toBe(false);
  });
});

describe("keys", () => {
  it("Ctrl+J starts, then stops", async () => {
    const host = fakeHost();
    const editor = makeEditor("<p>x</p>", host.callbacks);
    const ctrlJ = () =>
      editor.view.dom.dispatchEvent(
        new KeyboardEvent("keydown", { key: "j", ctrlKey: true, bubbles: true, cancelable: true }),
      );
    ctrlJ();
    await settle();
    expect(blocks(editor)).toMatchObject([{ status: "recording" }]);
    ctrlJ();
    expect(blocks(editor)).toMatchObject([{ status: "transcribing" }]);
    expect(host.stops).toHaveLength(1);
  });
});

describe("retrying", () => {
  it("re-runs the text step with the kept transcript; without one it reports", async () => {
    let polishes = 0;
    const host = fakeHost({
      onPolishText: async ({ transcript }) => (++polishes === 1 ? "" : `${transcript}!`),
    });
    const editor = makeEditor("<p>x</p>", host.callbacks);
    editor.commands.setTextSelection(2);
    editor.commands.startInlineRecording();
    await settle();
    const id = String(blocks(editor)[0]!.id);
    editor.commands.stopInlineRecording();
    host.stops[0]!.result.resolve({ transcript: "kept" });
    await settle();
    expect(blocks(editor)).toMatchObject([{ status: "error", transcript: "kept" }]);
    expect(editor.commands.retryInlinePolish(id)).toBe(true);
    expect(blocks(editor)).toMatchObject([{ status: "polishing" }]);
    await settle();
    expect(editor.getHTML()).toBe("<p>x</p><p>kept!</p><p></p>");

    const saved = makeEditor(
      '<audio-recorder id="recording-1-a" status="error" errormessage="x"></audio-recorder>',
      host.callbacks,
    );
    expect(saved.commands.retryInlinePolish("recording-1-a")).toBe(false);
    expect(host.errors.at(-1)).toBe("No transcript available to retry");
    expect(saved.commands.retryInlinePolish()).toBe(false);
  });
});

describe("status changes", () => {
  it("set status, message and transcript on the id's block, else the first; fail without a block", () => {
    const editor = makeEditor(
      '<audio-recorder id="recording-1-a" status="recording"></audio-recorder><audio-recorder id="recording-2-b" status="recording"></audio-recorder>',
    );
    editor.commands.setRecordingStatus("error", {
      recordingId: "recording-2-b",
      errorMessage: "e",
    });
    editor.commands.setRecordingStatus("polishing", { recordingId: "nope", transcript: "t" });
    expect(blocks(editor)).toMatchObject([
      { id: "recording-1-a", status: "polishing", transcript: "t" },
      { id: "recording-2-b", status: "error", errorMessage: "e" },
    ]);
    const plain = makeEditor("<p>x</p>");
    expect(plain.commands.setRecordingStatus("error")).toBe(false);
    expect(plain.commands.setInlineRecordingDiscardConfirmation(true)).toBe(false);
    expect(findRecorderBlock(plain.state.doc, null, "or-first")).toBeNull();
  });

  it("a node selection of a block is busy for the toolbar", () => {
    const editor = makeEditor(
      '<audio-recorder id="recording-1-a" status="error"></audio-recorder><p>x</p>',
    );
    editor.commands.setTextSelection({ from: 2, to: 3 });
    expect(isRecorderBusy(editor)).toBe(false);
    editor.commands.setNodeSelection(0);
    expect(editor.state.selection).not.toBeInstanceOf(TextSelection);
    expect(isRecorderBusy(editor)).toBe(true);
  });
});
