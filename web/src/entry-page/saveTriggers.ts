// The moments besides typing at which the notes are written: the window losing the focus or being
// hidden, and a quit, which waits for the page's answer (briefly) before the program goes.
import { invoke, listen } from "../bridge";
import { noteSaves } from "./noteSaves";

export const QUIT_REQUESTED_EVENT = "app:quit-requested";

/** The titles of the entries whose notes are still unsaved once everything was tried. */
export async function settleNotesForQuit(
  titleOf: (entryId: string) => Promise<string>,
): Promise<string[]> {
  const unsaved = await noteSaves.flushAll();
  return Promise.all(unsaved.map((id) => titleOf(id).catch(() => "")));
}

async function storedTitle(entryId: string): Promise<string> {
  const entry = await window.electronAPI.entries.getById(entryId);
  return entry?.title ?? "";
}

export function installNoteSaveTriggers(): () => void {
  // Never rejects: a failed write stays unsaved and is retried by the saves.
  const flush = () => void noteSaves.flushAll();
  const onVisibility = () => {
    if (document.visibilityState === "hidden") flush();
  };
  window.addEventListener("blur", flush);
  document.addEventListener("visibilitychange", onVisibility);
  const unlisten = listen<{ id: number }>(QUIT_REQUESTED_EVENT, (event) => {
    void settleNotesForQuit(storedTitle)
      .then((unsaved) => invoke("app_quit_ready", { id: event.payload.id, unsaved }))
      .catch((error: unknown) => console.error("Failed to answer the quit request:", error));
  }).catch((error: unknown) => {
    console.error("Failed to listen for quit requests:", error);
    return () => {};
  });
  return () => {
    window.removeEventListener("blur", flush);
    document.removeEventListener("visibilitychange", onVisibility);
    void unlisten.then((stop) => stop()); // never rejects: a failed listen answers a no-op
  };
}
