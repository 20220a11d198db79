// "Copy note" and "Copy transcript": the text on the clipboard, and a toast for how it went.
import { showErrorToast, showSuccessToast } from "../ui/toasts";
import { writeClipboardText } from "../bridge/clipboard";
import { htmlToMarkdown, htmlToPlainText } from "../takes";

async function copy(text: string, done: [string, string], failed: [string, string]) {
  if (text === "") return;
  try {
    await writeClipboardText(text);
    showSuccessToast(done[0], done[1]);
  } catch (error) {
    console.error(failed[0], error);
    showErrorToast(failed[1], error);
  }
}

export function copyNote(noteHtml: string): Promise<void> {
  return copy(
    htmlToMarkdown(noteHtml),
    ["Note copied.", "The current note is ready to paste."],
    ["Failed to copy note:", "Could not copy note."],
  );
}

export function copyTranscript(rawText: string): Promise<void> {
  return copy(
    htmlToPlainText(rawText),
    ["Transcript copied.", "The transcript is ready to paste."],
    ["Failed to copy transcript:", "Could not copy transcript."],
  );
}
