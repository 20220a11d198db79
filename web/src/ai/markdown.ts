// A model's Markdown as editor HTML. Empty text and text already HTML need no converter; the
// converter (./markdownRender) is a module of its own, loaded when first needed or once the first
// screen is up, so the page's start does not parse it.
import type { renderMarkdown } from "./markdownRender";

export type MarkdownMode = "block" | "inline" | "auto";

const HTML_TAG =
  /<\/?(?:a|b|blockquote|br|code|div|em|h[1-6]|hr|img|li|mark|ol|p|pre|span|strong|table|tbody|td|th|thead|tr|ul)\b/i;

const BLOCK_MARKER = /(?:^|[\r\n])[ \t]*(?:#{1,6}\s|[-*+]\s|\d+\.\s|>|```)/;

let render: typeof renderMarkdown | undefined;
let loading: Promise<typeof renderMarkdown> | undefined;

/** Loads the converter once; later calls share the load. */
export async function loadMarkdown(): Promise<void> {
  await loadRenderer();
}

function loadRenderer(): Promise<typeof renderMarkdown> {
  loading ??= import("./markdownRender").then(
    (module) => (render = module.renderMarkdown),
    (error: unknown) => {
      // A failed load is tried again on the next use.
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

/** True when the text is already HTML (then it is returned as given). */
function looksLikeHtml(trimmed: string): boolean {
  return trimmed.startsWith("<") && HTML_TAG.test(trimmed);
}

/**
 * The HTML at once when the text needs no converter or the converter is loaded; otherwise a promise
 * of it, settled once the converter has loaded.
 */
export function markdownToHtml(
  text: string,
  // eslint-disable-next-line @typescript-eslint/no-redundant-type-constituents -- names the modes; any other counts as block
  mode: MarkdownMode | string = "block",
): string | Promise<string> {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  if (looksLikeHtml(trimmed)) return text;

  const inline =
    mode === "inline" ||
    (mode === "auto" && !/[\r\n]/.test(trimmed) && !BLOCK_MARKER.test(trimmed));
  if (render) return render(trimmed, inline);
  return loadRenderer().then((convert) => convert(trimmed, inline));
}
