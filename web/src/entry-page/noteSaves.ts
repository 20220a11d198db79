// When the note of each entry is written. A change is written 1,000 ms after the last one, and at the
// latest 3 s after the first change not yet written, so steady typing is never held back for long. A
// write that fails keeps the note as unsaved: it is tried again with a growing pause, and at once when
// the user types again. The run's notes live here, not in the panes: a note that could not be written
// outlives the panes it was typed in, and a quit can still ask for it.
import { create } from "zustand";
import { useEditorContentStore } from "./editorContentStore";

export const SAVE_DELAY_MS = 1_000;
export const MAX_UNSAVED_MS = 3_000;
export const RETRY_FIRST_MS = 1_000;
export const RETRY_MAX_MS = 30_000;

/** Writes the note; false (or a rejection) when it was not stored. May answer at once. */
export type NoteWriter = (
  entryId: string,
  html: string,
) => boolean | void | Promise<boolean | void>;

export interface SaveTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const globalTimers: SaveTimers = {
  // Looked up at each call, so fake timers installed later are used.
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The entries whose last write failed and that are still unsaved: the entry view marks them. */
export const useUnsavedNotes = create<{ failed: ReadonlySet<string> }>(() => ({
  failed: new Set<string>(),
}));

function setFailed(entryId: string, failed: boolean) {
  const current = useUnsavedNotes.getState().failed;
  if (current.has(entryId) === failed) return;
  const next = new Set(current);
  if (failed) next.add(entryId);
  else next.delete(entryId);
  useUnsavedNotes.setState({ failed: next });
}

interface NoteState {
  html: string;
  /** Changed since the last write began. */
  dirty: boolean;
  debounce?: unknown;
  deadline?: unknown;
  retry?: unknown;
  inFlight: Promise<void> | null;
  /** A write was asked for while one was under way. */
  again: boolean;
  failures: number;
}

export class NoteSaves {
  private notes = new Map<string, NoteState>();
  private writer: NoteWriter = () => false;

  constructor(private timers: SaveTimers = globalTimers) {}

  /** The latest writer wins; it stays for notes that outlive the panes that set it. */
  setWriter(writer: NoteWriter) {
    this.writer = writer;
  }

  /** The editor's whole note after a change. */
  change(entryId: string, html: string) {
    const note = this.note(entryId);
    note.html = html;
    useEditorContentStore.getState().markPendingSave(entryId);
    const first = !note.dirty;
    note.dirty = true;
    if (note.failures > 0) {
      // Typing again is the moment to try again.
      this.writeNow(entryId);
      return;
    }
    this.timers.clearTimeout(note.debounce);
    note.debounce = this.timers.setTimeout(() => this.writeNow(entryId), SAVE_DELAY_MS);
    if (first) {
      note.deadline = this.timers.setTimeout(() => this.writeNow(entryId), MAX_UNSAVED_MS);
    }
  }

  isUnsaved(entryId: string): boolean {
    const note = this.notes.get(entryId);
    return note !== undefined && (note.dirty || note.inFlight !== null);
  }

  /** Writes the entry's note now if it has unsaved changes; true once nothing is left unsaved. */
  async flush(entryId: string): Promise<boolean> {
    const note = this.notes.get(entryId);
    if (!note) return true;
    if (note.dirty) this.writeNow(entryId);
    while (note.inFlight) {
      await note.inFlight;
      // Changes made during the write, or a write asked for meanwhile, go out before answering.
      if (note.dirty && note.inFlight === null && note.failures === 0) this.writeNow(entryId);
    }
    return !note.dirty;
  }

  /** Writes every unsaved note now; answers the entries still unsaved afterwards. */
  async flushAll(): Promise<string[]> {
    const ids = [...this.notes.keys()].filter((id) => this.isUnsaved(id));
    const saved = await Promise.all(ids.map((id) => this.flush(id)));
    return ids.filter((_, i) => !saved[i]);
  }

  private note(entryId: string): NoteState {
    let note = this.notes.get(entryId);
    if (!note) {
      note = { html: "", dirty: false, inFlight: null, again: false, failures: 0 };
      this.notes.set(entryId, note);
    }
    return note;
  }

  private clearTimers(note: NoteState) {
    this.timers.clearTimeout(note.debounce);
    this.timers.clearTimeout(note.deadline);
    this.timers.clearTimeout(note.retry);
    note.debounce = note.deadline = note.retry = undefined;
  }

  private writeNow(entryId: string) {
    const note = this.note(entryId);
    this.clearTimers(note);
    if (note.inFlight) {
      note.again = true;
      return;
    }
    if (!note.dirty) return;
    const html = note.html;
    note.dirty = false;
    note.again = false;
    let answer: ReturnType<NoteWriter>;
    try {
      answer = this.writer(entryId, html);
    } catch {
      answer = false;
    }
    if (!(answer instanceof Promise)) {
      this.settle(entryId, answer !== false);
      return;
    }
    note.inFlight = answer.then(
      (stored) => this.settle(entryId, stored !== false),
      () => this.settle(entryId, false),
    );
  }

  private settle(entryId: string, stored: boolean) {
    const note = this.note(entryId);
    note.inFlight = null;
    if (stored) {
      note.failures = 0;
      setFailed(entryId, false);
      if (!note.dirty) {
        useEditorContentStore.getState().clearPendingSave(entryId);
        return;
      }
      // Typed during the write: the timers those changes started take it from here.
      if (note.again) this.writeNow(entryId);
      else if (note.debounce === undefined && note.deadline === undefined) {
        note.debounce = this.timers.setTimeout(() => this.writeNow(entryId), SAVE_DELAY_MS);
      }
      return;
    }
    note.failures += 1;
    note.dirty = true;
    setFailed(entryId, true);
    if (note.again) {
      // The user typed while the failed write was under way: that is the next attempt.
      this.writeNow(entryId);
      return;
    }
    this.clearTimers(note);
    const pause = Math.min(RETRY_FIRST_MS * 2 ** (note.failures - 1), RETRY_MAX_MS);
    note.retry = this.timers.setTimeout(() => this.writeNow(entryId), pause);
  }
}

/** The notes of this run. */
export const noteSaves = new NoteSaves();
