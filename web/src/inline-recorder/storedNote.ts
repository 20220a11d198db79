// A recording whose editor went away (its entry was left) ends in the entry's stored note: its block
// there shows how far it has come, and its transcript takes the block's place.
import { sanitizeHtml } from "../ui/sanitize";
import { HTML_LIKE } from "./extension";

export type StoredBlockChange =
  { status: "transcribing" } | { status: "error"; message: string } | { transcript: string };

function parse(html: string): HTMLElement {
  return new DOMParser().parseFromString(`<!doctype html><body>${html}`, "text/html").body;
}

/** The transcript as the note's blocks: markup as it stands (sanitised), plain text as one paragraph. */
function transcriptNodes(body: HTMLElement, text: string): Node[] {
  if (HTML_LIKE.test(text)) return Array.from(parse(sanitizeHtml(text)).childNodes);
  const paragraph = body.ownerDocument.createElement("p");
  paragraph.textContent = text;
  return [paragraph];
}

/**
 * The note's HTML with the recording's block changed. A transcript whose block is no longer there
 * goes at the end, so nothing recorded is lost; a status change without its block changes nothing.
 */
export function changeStoredBlock(
  html: string,
  recordingId: string,
  change: StoredBlockChange,
): string {
  const body = parse(html);
  const block = Array.from(body.querySelectorAll("audio-recorder, recording-placeholder")).find(
    (element) => element.getAttribute("id") === recordingId,
  );
  if ("transcript" in change) {
    const nodes = transcriptNodes(body, change.transcript);
    if (block) block.replaceWith(...nodes);
    else body.append(...nodes);
  } else if (block) {
    block.setAttribute("status", change.status);
    if (change.status === "error") block.setAttribute("errormessage", change.message);
    else block.removeAttribute("errormessage");
  }
  return body.innerHTML;
}
