// The editor's HTML as Markdown (copy, export) and as plain text (the transcript copy).

const ENTITIES: readonly [RegExp, string][] = [
  [/&nbsp;/gi, " "],
  [/&lt;/gi, "<"],
  [/&gt;/gi, ">"],
  [/&quot;/gi, '"'],
  [/&#39;/gi, "'"],
  // Last, so "&amp;lt;" reads "&lt;" and not "<".
  [/&amp;/gi, "&"],
];

export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  let out = text;
  for (const [pattern, replacement] of ENTITIES) out = out.replace(pattern, replacement);
  return out;
}

const LINK = /<a\s(?:[^>]*?\s)?href="([^"]*)"[^>]*>([\s\S]*?)<\/a\s*>/gi;
const TAG = /<[^>]*>/g;
const TAG_NAME = /^<\/?\s*([a-z0-9]+)/i;

interface OpenList {
  type: "ol" | "ul";
  next: number;
}

/** Builds the output left to right; list indentation is written as a marker the tidy step keeps. */
class MarkdownWriter {
  // Pieces joined at the end, with the line breaks that close the output so far: asking a long
  // concatenated text for its end would flatten it on every tag.
  private readonly parts: string[] = [];
  private trailingBreaks = 0;
  private readonly lists: OpenList[] = [];

  constructor(private readonly indent: string) {}

  get out(): string {
    return this.parts.join("");
  }

  private append(piece: string) {
    if (piece === "") return;
    this.parts.push(piece);
    const trimmed = piece.replace(/\n+$/, "");
    const breaks = piece.length - trimmed.length;
    this.trailingBreaks = trimmed === "" ? this.trailingBreaks + breaks : breaks;
  }

  text(run: string) {
    this.append(decodeEntities(run));
  }

  literal(text: string) {
    this.append(text);
  }

  endLine(times: number) {
    if (this.parts.length === 0 || this.trailingBreaks >= times) return;
    this.append("\n".repeat(times));
  }

  startBlock(mark: string) {
    if (this.parts.length === 0 || this.trailingBreaks >= 2) this.append(mark);
    else if (this.trailingBreaks === 1) this.append(`\n${mark}`);
    else this.append(`\n\n${mark}`);
  }

  tag(tag: string) {
    const name = TAG_NAME.exec(tag)?.[1]?.toLowerCase();
    if (!name) return;
    const closing = tag.startsWith("</");
    switch (name) {
      case "br":
        this.endLine(1);
        return;
      case "ol":
      case "ul":
        if (!closing) {
          this.lists.push({ type: name, next: 1 });
          return;
        }
        if (this.lists.at(-1)?.type === name) this.lists.pop();
        this.endLine(1);
        return;
      case "li": {
        this.endLine(1);
        if (closing) return;
        this.append(this.indent.repeat(Math.max(0, this.lists.length - 1)));
        const list = this.lists.at(-1);
        this.append(list?.type === "ol" ? `${list.next++}. ` : "- ");
        return;
      }
      case "p":
      case "div":
      case "section":
      case "article":
        if (closing) this.endLine(this.lists.length > 0 ? 1 : 2);
        return;
      case "h1":
      case "h2":
      case "h3":
      case "h4":
      case "h5":
      case "h6":
        if (closing) this.endLine(2);
        else this.startBlock(`${"#".repeat(Number(name[1]))} `);
        return;
      case "strong":
      case "b":
        this.append("**");
        return;
      case "em":
      case "i":
        this.append("_");
        return;
      case "code":
        this.append("`");
        return;
      default:
    }
  }

  /** Tags and text runs of a piece of HTML that holds no link. */
  html(piece: string) {
    let at = 0;
    for (const match of piece.matchAll(TAG)) {
      if (match.index > at) this.text(piece.slice(at, match.index));
      this.tag(match[0]);
      at = match.index + match[0].length;
    }
    if (at < piece.length) this.text(piece.slice(at));
  }
}

/** A character the input does not hold, to stand for one step of list indentation. */
function indentMarker(input: string): string {
  let code = 0xe000;
  while (input.includes(String.fromCharCode(code))) code += 1;
  return String.fromCharCode(code);
}

export function htmlToMarkdown(html: string): string {
  const input = html.trim();
  if (input === "") return "";
  const marker = indentMarker(input);
  const writer = new MarkdownWriter(marker);
  // A link's own output is never split or decoded again: only the HTML around links is.
  let at = 0;
  for (const match of input.matchAll(LINK)) {
    writer.html(input.slice(at, match.index));
    const text = decodeEntities((match[2] ?? "").replace(TAG, "")).trim();
    writer.literal(`[${text}](${match[1]})`);
    at = match.index + match[0].length;
  }
  writer.html(input.slice(at));
  return writer.out
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .replace(/[ \t]{2,}/g, " ")
    .replaceAll(marker, "  ")
    .replace(/[ \t]+\n/g, "\n")
    .trim();
}

/** The transcript as plain text: the Markdown without its marks, links as "text (address)". */
export function htmlToPlainText(html: string): string {
  const markdown = htmlToMarkdown(html);
  if (markdown === "") return "";
  return markdown
    .replace(/^#{1,6}[ \t]*/gm, "")
    .replace(/^-[ \t]*/gm, "")
    .replace(/^\d+\.[ \t]*/gm, "")
    .replace(/[*_`]/g, "")
    .replace(/\[([^\]]*)\]\(([^)]*)\)/g, "$1 ($2)")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
