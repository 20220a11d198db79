// The Markdown converter itself, loaded when first needed (see ./markdown). The model's reply is
// outside input: raw HTML in it is escaped, and markdown-it's link validation keeps script, file and
// non-image data links out.
import MarkdownIt from "markdown-it";

let renderer: MarkdownIt | undefined;

function markdown(): MarkdownIt {
  // The default preset brings tables and strikethrough.
  renderer ??= new MarkdownIt("default", { html: false, linkify: true, breaks: true });
  return renderer;
}

/** Trimmed Markdown as HTML: inline text without a paragraph around it. */
export function renderMarkdown(trimmed: string, inline: boolean): string {
  const md = markdown();
  return (inline ? md.renderInline(trimmed) : md.render(trimmed)).trim();
}
