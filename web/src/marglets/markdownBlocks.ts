// A growing Markdown text cut into parts that render alone exactly as they render in the whole, so
// a streamed marglet renders each finished part once and only the last, growing part again.
//
// Cuts are made only where the text itself closes a block: at a blank line outside a code fence
// whose next line starts at the margin and cannot continue a list above it; and, inside a tight
// list, before each item at the margin. Anything the cuts could change (link or footnote definitions,
// which reach across the whole text; raw HTML blocks, which may span blank lines; a list whose
// lines do not plainly belong to its items) keeps its text whole.

export type MarkdownPart =
  | { kind: "block"; text: string }
  /** A tight list whose items render one by one inside a list element of ours. */
  | { kind: "list"; ordered: boolean; start: number; task: boolean; items: string[] };

const BLANK = /^[ \t]*\r?$/;
const FENCE_OPEN = /^[ \t]*(`{3,}|~{3,})/;
const FENCE_CLOSE = /^[ \t]*(`{3,}|~{3,})[ \t]*\r?$/;
// Definitions resolve across the whole text; HTML blocks may run past a blank line.
const WHOLE_TEXT_LINE = /^[ \t>]*(\[[^\]]+\]:|<)/;
const THEMATIC_BREAK = /^ {0,3}([-*_])([ \t]*\1){2,}[ \t]*\r?$/;
const ITEM = /^(?:([-*+])|(\d{1,9})([.)]))([ \t]+|\r?$)/;
// An item that may start a list or continue one.
const LIST_LINE = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|\r?$)/;
const TASK = /^\[[ xX]\][ \t]+\S/;

interface Item {
  /** "-", "*", "+", "." or ")": items of one list share it. */
  marker: string;
  number: number;
  /** Columns before the item's content: its continuation lines are indented at least this far. */
  contentIndent: number;
  task: boolean;
}

function indentOf(line: string): number {
  let column = 0;
  for (const char of line) {
    if (char === " ") column += 1;
    else if (char === "\t") column += 4 - (column % 4);
    else break;
  }
  return column;
}

function itemAt(line: string): Item | null {
  if (THEMATIC_BREAK.test(line)) return null;
  const match = ITEM.exec(line);
  if (!match) return null;
  const markerWidth = match[1] ? 1 : match[2]!.length + 1;
  const rest = line.slice(match[0].length);
  const gap = indentOf(match[4]!);
  const empty = BLANK.test(rest);
  return {
    marker: match[1] ?? match[3]!,
    number: match[2] ? Number.parseInt(match[2], 10) : 1,
    // An empty first line, or content that is itself indented code, starts one column after the marker.
    contentIndent: markerWidth + (empty || gap > 4 ? 1 : gap),
    task: gap <= 4 && TASK.test(rest),
  };
}

/** The block as a list of items, or null when some line's place in it is not plain. */
function asList(lines: string[]): MarkdownPart | null {
  const first = itemAt(lines[0]!);
  if (!first) return null;
  const items: string[] = [];
  let current: string[] = [];
  let item = first;
  let task = false;
  for (const [index, line] of lines.entries()) {
    const next = index === 0 ? first : itemAt(line);
    if (next) {
      // Another kind of marker starts another list, or even continues the item's paragraph.
      if (next.marker !== first.marker) return null;
      if (current.length > 0) items.push(current.join("\n"));
      current = [line];
      item = next;
      task ||= next.task;
      continue;
    }
    // A blank line makes the list loose; a line less indented than the item's content may end it.
    if (BLANK.test(line) || indentOf(line) < item.contentIndent) return null;
    current.push(line);
  }
  items.push(current.join("\n"));
  const ordered = first.marker === "." || first.marker === ")";
  return { kind: "list", ordered, start: first.number, task, items };
}

function part(lines: string[]): MarkdownPart {
  return asList(lines) ?? { kind: "block", text: lines.join("\n") };
}

export function splitMarkdown(text: string): MarkdownPart[] {
  const lines = text.split("\n");
  const parts: MarkdownPart[] = [];
  let block: string[] = [];
  let blankSince = -1; // index in `block` of the first blank line of a run, or -1
  let blockHasItem = false;
  let fence: { char: string; length: number } | null = null;
  for (const line of lines) {
    if (fence) {
      const close = FENCE_CLOSE.exec(line);
      if (close && close[1]![0] === fence.char && close[1]!.length >= fence.length) fence = null;
      block.push(line);
      continue;
    }
    if (WHOLE_TEXT_LINE.test(line)) return [{ kind: "block", text }];
    if (BLANK.test(line)) {
      if (blankSince < 0) blankSince = block.length;
      block.push(line);
      continue;
    }
    const listLine = LIST_LINE.test(line) && !THEMATIC_BREAK.test(line);
    // After a blank line, a line at the margin ends the block unless it may be the list's next item.
    if (blankSince > 0 && indentOf(line) === 0 && !(listLine && blockHasItem)) {
      parts.push(part(block.slice(0, blankSince)));
      block = [];
      blockHasItem = false;
    }
    blankSince = -1;
    block.push(line);
    if (listLine) blockHasItem = true;
    const open = FENCE_OPEN.exec(line);
    if (open) fence = { char: open[1]![0]!, length: open[1]!.length };
  }
  if (block.length > 0) {
    // Blank lines at the end belong to no part yet: the growing part is cut before them.
    const kept = blankSince > 0 ? block.slice(0, blankSince) : block;
    parts.push(part(kept));
  }
  return parts;
}
