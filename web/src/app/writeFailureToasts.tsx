// Failed writes the user caused, shown as error toasts with their cause (once per run of failures), and,
// once per page load, a data folder the program cannot write to.
import { useEffect } from "react";
import { invoke } from "../bridge";
import { onWriteFailure, type WriteKind } from "../data/writeFailures";
import { showErrorToast } from "../ui/toasts";

export const WRITE_FAILURE_TITLES: Record<WriteKind, string> = {
  note: "Could not save the note.",
  title: "Could not save the title.",
  tags: "Could not save the tags.",
  entry: "Could not save the entry.",
  "new-entry": "Could not create the entry.",
  trash: "Could not change the trash.",
  settings: "Could not save the setting.",
};

export const READ_ONLY_TITLE = "The data folder is read-only.";
export const READ_ONLY_TEXT = "Nothing can be saved until it can be written again.";

let readOnlyChecked = false;

async function checkDataFolder() {
  if (readOnlyChecked) return;
  readOnlyChecked = true;
  try {
    if ((await invoke("data_folder_writable")) === false) {
      showErrorToast(READ_ONLY_TITLE, READ_ONLY_TEXT, { id: "data-folder-read-only" });
    }
  } catch (error) {
    // Only a hint: the writes themselves still report their failures.
    console.warn("Failed to check the data folder:", error);
  }
}

/** Mounted after the toast area, so the first notice has somewhere to go. */
export function WriteFailureToasts() {
  useEffect(() => {
    void checkDataFolder(); // never rejects: a failed check is only a warning
    return onWriteFailure((kind, error) =>
      showErrorToast(WRITE_FAILURE_TITLES[kind], error, { id: `write-failure-${kind}` }),
    );
  }, []);
  return null;
}
