// The recorder block of the note editor: dictation at the caret. The block records nothing itself; it
// calls the host's callbacks and shows how far the recording has come, then gives way to the text.
import { Node, type Editor } from "@tiptap/core";
import { DOMParser as ProseMirrorDOMParser, type Node as ProseMirrorNode } from "@tiptap/pm/model";
import { Selection, TextSelection, type Transaction } from "@tiptap/pm/state";
import { ReactNodeViewRenderer } from "@tiptap/react";
import { sanitizeHtml } from "../ui/sanitize";
import { InlineRecorderView } from "./InlineRecorderView";
import type { InlineRecordingCallbacks, RecorderStatus, RecordingHostArgs } from "./types";

export const RECORDER_NODE = "audioRecorder";
/** A recording this old asks before it is thrown away. */
export const DISCARD_CONFIRM_AFTER_MS = 10_000;

export const RECORDER_TEXTS = {
  cannotStart: "Recording cannot start.",
  startFailed: "Failed to start recording",
  noTranscript: "No transcript returned",
  noPolisher: "No polisher configured",
  noPolishedText: "No polished text returned",
  insertFailed: "Failed to insert polished text",
  failed: "Inline recording failed",
  nothingToRetry: "No transcript available to retry",
  retryFailed: "Polish retry failed",
} as const;

export interface AudioRecorderStorage {
  /** A recording of this editor runs. */
  isRecording: boolean;
  /** The block of the current recording. */
  recordingId: string | null;
  /** The selection at the start. */
  recordingRange: { from: number; to: number } | null;
  /** Set only while the start runs again after the gate allowed it. */
  gateChecked: boolean;
}

export interface RecordingStatusOptions {
  recordingId?: string | null;
  errorMessage?: string | null;
  transcript?: string | null;
}

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    audioRecorder: {
      startInlineRecording: () => ReturnType;
      stopInlineRecording: (recordingId?: string | null) => ReturnType;
      cancelInlineRecording: (recordingId?: string | null) => ReturnType;
      requestCancelInlineRecording: (recordingId?: string | null) => ReturnType;
      setInlineRecordingDiscardConfirmation: (
        value: boolean,
        recordingId?: string | null,
      ) => ReturnType;
      retryInlinePolish: (recordingId?: string | null) => ReturnType;
      setRecordingStatus: (status: RecorderStatus, options?: RecordingStatusOptions) => ReturnType;
    };
  }
  interface Storage {
    audioRecorder: AudioRecorderStorage;
  }
}

/** "recording-" + the time in milliseconds + "-" + up to 6 random base-36 characters. */
export function makeRecordingId(now = Date.now()): string {
  return `recording-${now}-${Math.random().toString(36).slice(2, 8)}`;
}

type Found = { node: ProseMirrorNode; pos: number };
/** "or-first": the id's block, else the first; "own": only the id's block; "cancel": the first only without an id. */
type Lookup = "or-first" | "own" | "cancel";

export function findRecorderBlock(
  doc: ProseMirrorNode,
  id: string | null | undefined,
  lookup: Lookup,
): Found | null {
  let own: Found | null = null;
  let first: Found | null = null;
  doc.descendants((node, pos) => {
    if (own) return false;
    if (node.type.name === RECORDER_NODE) {
      first ??= { node, pos };
      if (id && node.attrs.id === id) own = { node, pos };
      return false;
    }
    return !node.isTextblock;
  });
  if (own) return own;
  if (lookup === "or-first" || (lookup === "cancel" && !id)) return first;
  return null;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

function isThenable<T>(value: unknown): value is PromiseLike<T> {
  return typeof (value as PromiseLike<T> | null)?.then === "function";
}

/** Attribute changes of a block are no edits of the user's: undo never brings an old status back. */
function setBlockAttrs(tr: Transaction, found: Found, patch: Record<string, unknown>): void {
  tr.setNodeMarkup(found.pos, undefined, { ...found.node.attrs, ...patch });
  tr.setMeta("addToHistory", false);
}

/** Changes this recording's own block only; false when the block is gone. */
function updateOwnBlock(editor: Editor, id: string, patch: Record<string, unknown>): boolean {
  if (editor.isDestroyed) return false;
  const found = findRecorderBlock(editor.state.doc, id, "own");
  if (!found) return false;
  const tr = editor.state.tr;
  setBlockAttrs(tr, found, patch);
  editor.view.dispatch(tr);
  return true;
}

// Markup that a transcript or a polisher may answer with; plain text becomes one paragraph.
export const HTML_LIKE = /<\/?[a-z][\s\S]*>/i;

/** Sanitised markup as the editor's blocks; parsed here, since markup that reads as bare text would otherwise go in with its tags as text. */
function htmlBlocks(editor: Editor, html: string) {
  const body = new DOMParser().parseFromString(
    `<!doctype html><body>${sanitizeHtml(html)}`,
    "text/html",
  ).body;
  return ProseMirrorDOMParser.fromSchema(editor.schema).parse(body).content.toJSON() as object[];
}

/** Puts the text where this recording's block stands, else at the range kept at the start. */
function insertText(editor: Editor, storage: AudioRecorderStorage, id: string, text: string) {
  const found = findRecorderBlock(editor.state.doc, id, "own");
  let range: { from: number; to: number } | null = null;
  if (found) range = { from: found.pos, to: found.pos + found.node.nodeSize };
  else if (storage.recordingId === id && storage.recordingRange) {
    const size = editor.state.doc.content.size;
    const kept = storage.recordingRange;
    if (kept.from >= 0 && kept.to <= size && kept.from <= kept.to) range = kept;
  }
  if (!range) return false;
  const content = HTML_LIKE.test(text)
    ? htmlBlocks(editor, text)
    : [{ type: "paragraph", content: [{ type: "text", text }] }];
  // The caret stays where the user is typing.
  return editor.commands.insertContentAt(range, content, { updateSelection: false });
}

/** Puts a transcript in place of the recording's block in an editor other than the one it started in. */
export function insertTranscript(editor: Editor, id: string, text: string): boolean {
  if (editor.isDestroyed || !findRecorderBlock(editor.state.doc, id, "own")) return false;
  return insertText(editor, editor.storage.audioRecorder, id, text);
}

export type AudioRecorderOptions = InlineRecordingCallbacks;

export const AudioRecorder = Node.create<AudioRecorderOptions, AudioRecorderStorage>({
  name: RECORDER_NODE,
  group: "block",
  atom: true,
  selectable: true,
  draggable: false,

  addOptions() {
    return {};
  },

  addStorage() {
    return { isRecording: false, recordingId: null, recordingRange: null, gateChecked: false };
  },

  addAttributes() {
    const text = (name: string) => ({
      default: null,
      parseHTML: (element: HTMLElement) => element.getAttribute(name),
      renderHTML: (attributes: Record<string, unknown>) => {
        const value = attributes[name === "errormessage" ? "errorMessage" : name];
        return typeof value === "string" && value !== "" ? { [name]: value } : {};
      },
    });
    return {
      id: text("id"),
      status: {
        default: "recording",
        parseHTML: (element: HTMLElement) => element.getAttribute("status") || "recording",
        renderHTML: (attributes: Record<string, unknown>) => ({ status: attributes.status }),
      },
      errorMessage: text("errormessage"),
      transcript: { default: null, rendered: false },
      startedAt: { default: null, rendered: false },
      confirmDiscard: { default: false, rendered: false },
    };
  },

  parseHTML() {
    return [{ tag: "audio-recorder" }, { tag: "recording-placeholder" }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["audio-recorder", HTMLAttributes];
  },

  addNodeView() {
    return ReactNodeViewRenderer(InlineRecorderView, {
      // The block's buttons are the block's own; a click elsewhere on it selects it.
      stopEvent: ({ event }) => event.target instanceof Element && !!event.target.closest("button"),
    });
  },

  addCommands() {
    const storage = this.storage;
    const options = this.options;
    const editorOf = () => this.editor;

    const report = (message: string) => {
      try {
        options.onError?.(message);
      } catch (error) {
        console.error("Inline recording error:", error);
      }
    };

    const fail = (id: string, error: unknown, fallback: string) => {
      const editor = editorOf();
      if (editor.isDestroyed) return;
      const message = messageOf(error) || fallback;
      report(message);
      updateOwnBlock(editor, id, { status: "error", errorMessage: message });
    };

    /** The text step and the insertion, for a stop and for a retry. */
    const polishAndInsert = async (id: string, transcript: string) => {
      const editor = editorOf();
      const polish = options.onPolishText;
      if (!polish) throw new Error(RECORDER_TEXTS.noPolisher);
      const polished = String((await polish({ editor, transcript, recordingId: id })) ?? "").trim();
      if (editor.isDestroyed) return;
      if (polished === "") throw new Error(RECORDER_TEXTS.noPolishedText);
      if (!insertText(editor, storage, id, polished)) throw new Error(RECORDER_TEXTS.insertFailed);
      if (storage.recordingId === id) {
        storage.recordingId = null;
        storage.recordingRange = null;
      }
    };

    const startHost = (id: string) => {
      const editor = editorOf();
      if (editor.isDestroyed) return;
      const failStart = (error: unknown) => {
        if (storage.recordingId === id) {
          storage.isRecording = false;
          storage.recordingRange = null;
        }
        fail(id, error, RECORDER_TEXTS.startFailed);
      };
      try {
        const started = options.onStartRecording?.({
          editor,
          selection: editor.state.selection,
          recordingId: id,
        });
        if (isThenable(started)) started.then(undefined, failStart);
      } catch (error) {
        failStart(error);
      }
    };

    /** Deletes the block and lets the host drop the recording; this editor's own only when it is its. */
    const cancelAt = (tr: Transaction, found: Found | null, id: string | null) => {
      const editor = editorOf();
      const target = (found?.node.attrs.id as string | null) ?? id;
      if (!storage.isRecording || !target || target === storage.recordingId) {
        storage.isRecording = false;
        storage.recordingRange = null;
        storage.recordingId = null;
      }
      if (found) tr.delete(found.pos, found.pos + found.node.nodeSize);
      try {
        options.onCancelRecording?.({ editor, selection: tr.selection, recordingId: target ?? "" });
      } catch (error) {
        console.error("Inline recording error:", error);
      }
    };

    return {
      startInlineRecording:
        () =>
        ({ editor, tr, dispatch, commands }) => {
          if (storage.isRecording) return false;
          if (!dispatch) return true;
          const gate = options.onBeforeRecording;
          if (!storage.gateChecked && gate) {
            Promise.resolve()
              .then(() => gate())
              .then(
                (answer) => {
                  if (editor.isDestroyed) return;
                  if (!answer?.allowed) {
                    report(answer?.message || RECORDER_TEXTS.cannotStart);
                    return;
                  }
                  storage.gateChecked = true;
                  try {
                    editor.commands.startInlineRecording();
                  } finally {
                    storage.gateChecked = false;
                  }
                },
                (error: unknown) => report(messageOf(error) || RECORDER_TEXTS.cannotStart),
              );
            return true;
          }
          storage.gateChecked = false;
          // Where the block goes when deleting the selection left another block selected (a
          // selected block's neighbour): between the two, never in the neighbour's place.
          let at: number | null = null;
          if (!tr.selection.empty) {
            const steps = tr.steps.length;
            const from = tr.selection.from;
            tr.deleteSelection();
            if (!tr.selection.empty) at = tr.mapping.slice(steps).map(from, -1);
          }
          const id = makeRecordingId();
          storage.isRecording = true;
          storage.recordingRange =
            at === null ? { from: tr.selection.from, to: tr.selection.to } : { from: at, to: at };
          storage.recordingId = id;
          const block = {
            type: RECORDER_NODE,
            attrs: {
              id,
              status: "recording",
              errorMessage: null,
              transcript: null,
              startedAt: Date.now(),
              confirmDiscard: false,
            },
          };
          if (at === null) commands.insertContent(block);
          else commands.insertContentAt(at, block);
          // The caret goes past the block, so typing on never replaces it.
          const inserted = findRecorderBlock(tr.doc, id, "own");
          if (inserted) {
            const after = inserted.pos + inserted.node.nodeSize;
            let caret = Selection.findFrom(tr.doc.resolve(after), 1, true);
            const paragraph = tr.doc.type.schema.nodes.paragraph;
            if (!caret && paragraph) {
              tr.insert(after, paragraph.create());
              caret = TextSelection.create(tr.doc, after + 1);
            }
            if (caret) tr.setSelection(caret);
          }
          // After this step is applied, so a failing start finds its block.
          queueMicrotask(() => startHost(id));
          return true;
        },

      stopInlineRecording:
        (recordingId) =>
        ({ editor, tr, dispatch }) => {
          const wanted = recordingId ?? storage.recordingId;
          const running = storage.isRecording;
          // While this editor records, a stop without its block still ends that recording.
          const found =
            findRecorderBlock(tr.doc, wanted, "own") ??
            (running ? null : findRecorderBlock(tr.doc, wanted, "or-first"));
          // A block left recording (a saved note) may still be stopped.
          if (!running && found?.node.attrs.status !== "recording") return false;
          if (!dispatch) return true;
          const id = (found?.node.attrs.id as string | null) ?? wanted ?? "";
          // Stopping another block leaves this editor's running recording alone.
          if (!running || id === storage.recordingId) {
            storage.isRecording = false;
            storage.recordingId = id || null;
          }
          let pending: unknown;
          try {
            pending = options.onStopRecording?.({
              editor,
              selection: tr.selection,
              recordingId: id,
            });
          } catch (error) {
            pending = Promise.reject(error);
          }
          if (!isThenable<{ transcript?: unknown } | null | undefined>(pending)) return true;
          if (found) setBlockAttrs(tr, found, { status: "transcribing", errorMessage: null });
          Promise.resolve(pending)
            .then(async (result) => {
              if (editor.isDestroyed) return;
              // A host may answer any value; its text form is the transcript.
              // eslint-disable-next-line @typescript-eslint/no-base-to-string
              const transcript = String(result?.transcript ?? "").trim();
              if (transcript === "") throw new Error(RECORDER_TEXTS.noTranscript);
              updateOwnBlock(editor, id, { status: "polishing", transcript });
              await polishAndInsert(id, transcript);
            })
            .catch((error: unknown) => fail(id, error, RECORDER_TEXTS.failed));
          return true;
        },

      cancelInlineRecording:
        (recordingId) =>
        ({ tr, dispatch }) => {
          const id = recordingId ?? storage.recordingId;
          const found = findRecorderBlock(tr.doc, id, "cancel");
          if (dispatch) cancelAt(tr, found, id);
          return true;
        },

      requestCancelInlineRecording:
        (recordingId) =>
        ({ tr, dispatch }) => {
          const id = recordingId ?? storage.recordingId;
          const found = findRecorderBlock(tr.doc, id, "cancel");
          if (!found) return false;
          if (!dispatch) return true;
          const startedAt = Number(found.node.attrs.startedAt);
          const elapsed = Number.isFinite(startedAt) && startedAt > 0 ? Date.now() - startedAt : 0;
          if (found.node.attrs.status === "recording" && elapsed >= DISCARD_CONFIRM_AFTER_MS) {
            setBlockAttrs(tr, found, { confirmDiscard: true });
          } else {
            cancelAt(tr, found, id);
          }
          return true;
        },

      setInlineRecordingDiscardConfirmation:
        (value, recordingId) =>
        ({ tr, dispatch }) => {
          const found = findRecorderBlock(tr.doc, recordingId ?? storage.recordingId, "or-first");
          if (!found) return false;
          if (dispatch) setBlockAttrs(tr, found, { confirmDiscard: value });
          return true;
        },

      retryInlinePolish:
        (recordingId) =>
        ({ tr, dispatch }) => {
          const id = recordingId ?? storage.recordingId;
          const found = id ? findRecorderBlock(tr.doc, id, "own") : null;
          if (!id || !found) return false;
          const transcript = String(found.node.attrs.transcript ?? "").trim();
          if (transcript === "") {
            if (dispatch) report(RECORDER_TEXTS.nothingToRetry);
            return false;
          }
          if (!dispatch) return true;
          if (!options.onPolishText) {
            setBlockAttrs(tr, found, { status: "error", errorMessage: RECORDER_TEXTS.noPolisher });
            return true;
          }
          setBlockAttrs(tr, found, { status: "polishing", errorMessage: null });
          queueMicrotask(() => {
            polishAndInsert(id, transcript).catch((error: unknown) =>
              fail(id, error, RECORDER_TEXTS.retryFailed),
            );
          });
          return true;
        },

      setRecordingStatus:
        (status, statusOptions = {}) =>
        ({ tr, dispatch }) => {
          const found = findRecorderBlock(
            tr.doc,
            statusOptions.recordingId ?? storage.recordingId,
            "or-first",
          );
          if (!found) return false;
          if (!dispatch) return true;
          const patch: Record<string, unknown> = { status };
          if (statusOptions.errorMessage !== undefined)
            patch.errorMessage = statusOptions.errorMessage;
          if (statusOptions.transcript !== undefined) patch.transcript = statusOptions.transcript;
          setBlockAttrs(tr, found, patch);
          return true;
        },
    };
  },

  addKeyboardShortcuts() {
    return {
      "Mod-j": () => {
        if (this.storage.isRecording) this.editor.commands.stopInlineRecording();
        else this.editor.commands.startInlineRecording();
        return true;
      },
      Escape: () =>
        this.storage.isRecording ? this.editor.commands.requestCancelInlineRecording() : false,
    };
  },
});

export type { RecordingHostArgs };
