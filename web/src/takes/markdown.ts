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
  out = "";
  private readonly lists: OpenList[] = [];

  constructor(private readonly indent: string) {}

  text(run: string) {
    this.out += decodeEntities(run);
  }

  literal(text: string) {
    this.out += text;
  }

  endLine(times: number) {
    if (this.out === "") return;
    const breaks = "\n".repeat(times);
    if (this.out.endsWith(breaks)) return;
    this.out += breaks;
  }

  startBlock(mark: string) {
    if (this.out === "" || this.out.endsWith("\n\n")) this.out += mark;
    else if (this.out.endsWith("\n")) this.out += `\n${mark}`;
    else this.out += `\n\n${mark}`;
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
        this.out += this.indent.repeat(Math.max(0, this.lists.length - 1));
        const list = this.lists.at(-1);
        if (list?.type === "ol") this.out += `${list.next++}. `;
        else this.out += "- ";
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
        this.out += "**";
        return;
      case "em":
      case "i":
        this.out += "_";
        return;
      case "code":
        this.out += "`";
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
