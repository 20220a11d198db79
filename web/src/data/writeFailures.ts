// Writes the user caused that failed, told once per run of failures: a full disk must not raise a toast
// per keystroke, and the next failure after a success is news again. Whoever shows them (the app's
// toasts) subscribes; this module knows nothing of the screen.

export type WriteKind = "note" | "title" | "tags" | "entry" | "new-entry" | "trash" | "settings";

export type WriteFailureListener = (kind: WriteKind, error: unknown) => void;

const failing = new Set<WriteKind>();
const listeners = new Set<WriteFailureListener>();

export function onWriteFailure(listener: WriteFailureListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Tells the listeners about the first failure of a run; the caller logs each one. */
export function reportWriteFailure(kind: WriteKind, error: unknown) {
  if (failing.has(kind)) return;
  failing.add(kind);
  for (const listener of listeners) listener(kind, error);
}

/** A write of that kind succeeded: the run of failures is over. */
export function reportWriteSuccess(kind: WriteKind) {
  failing.delete(kind);
}

/** The kind of an entry change, by the fields it writes. */
export function entryPatchKind(patch: object): WriteKind {
  if ("polishedText" in patch) return "note";
  if ("title" in patch) return "title";
  if ("tags" in patch) return "tags";
  return "entry";
}

/** Tests: forgets runs and listeners. */
export function resetWriteFailures() {
  failing.clear();
  listeners.clear();
}
