// A model's Markdown as editor HTML. The model's reply is outside input: raw HTML in it is escaped,
// and markdown-it's link validation keeps script, file and non-image data links out.
import MarkdownIt from "markdown-it";

export type MarkdownMode = "block" | "inline" | "auto";

let renderer: MarkdownIt | undefined;

function markdown(): MarkdownIt {
  // The default preset brings tables and strikethrough.
  renderer ??= new MarkdownIt("default", { html: false, linkify: true, breaks: true });
  return renderer;
}

const HTML_TAG =
  /<\/?(?:a|b|blockquote|br|code|div|em|h[1-6]|hr|img|li|mark|ol|p|pre|span|strong|table|tbody|td|th|thead|tr|ul)\b/i;

const BLOCK_MARKER = /(?:^|[\r\n])[ \t]*(?:#{1,6}\s|[-*+]\s|\d+\.\s|>|```)/;

/** True when the text is already HTML (then it is returned as given). */
function looksLikeHtml(trimmed: string): boolean {
  return trimmed.startsWith("<") && HTML_TAG.test(trimmed);
}

// eslint-disable-next-line @typescript-eslint/no-redundant-type-constituents -- names the modes; any other counts as block
export function markdownToHtml(text: string, mode: MarkdownMode | string = "block"): string {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  if (looksLikeHtml(trimmed)) return text;

  const inline =
    mode === "inline" ||
    (mode === "auto" && !/[\r\n]/.test(trimmed) && !BLOCK_MARKER.test(trimmed));
  const md = markdown();
  return (inline ? md.renderInline(trimmed) : md.render(trimmed)).trim();
}
