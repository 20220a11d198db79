// The one gate for outside HTML entering the note editor: the note's own content, the model's
// re-polish reply, pasted HTML and the recorder's text all pass through here.

// Elements whose content is active, or whose parsing differs between an inert and a live document.
const REMOVED_ELEMENTS = new Set([
  "script",
  "style",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "noscript",
]);

// Attributes a browser follows as an address, plus SVG animation values that can set one.
const URL_ATTRIBUTES = new Set([
  "href",
  "xlink:href",
  "src",
  "srcset",
  "action",
  "formaction",
  "poster",
  "background",
  "cite",
  "data",
  "codebase",
  "dynsrc",
  "lowsrc",
  "longdesc",
  "ping",
  "from",
  "to",
  "values",
]);

const DANGEROUS_SCHEME = /^(?:javascript|vbscript|data):/;
// eslint-disable-next-line no-control-regex -- control characters are what it finds
const IGNORED_IN_SCHEME = /[\u0000-\u0020\u007f-\u009f\u00ad\u200b-\u200f\u2028\u2029\ufeff]/g;

// Browsers ignore blanks and control characters inside a scheme; entities are already decoded by the parser.
function isDangerousAddress(value: string): boolean {
  const squeezed = value.replace(IGNORED_IN_SCHEME, "").toLowerCase();
  return DANGEROUS_SCHEME.test(squeezed);
}

function cleanAttributes(element: Element): boolean {
  if (!element.hasAttributes()) return false;
  let changed = false;
  for (const attr of Array.from(element.attributes)) {
    const name = attr.name.toLowerCase();
    if (name.startsWith("on") || (URL_ATTRIBUTES.has(name) && isDangerousAddress(attr.value))) {
      element.removeAttributeNode(attr);
      changed = true;
    }
  }
  return changed;
}

// A line break between tags, as the editor's own HTML reading drops it.
const FORMATTING_BREAK = /^(\n\s\s|\n)$/;

// One walk down the sibling links: a long note has thousands of nodes, and a search of all elements
// plus a second walk for the breaks cost it more than the rest of its cleaning.
function cleanTree(root: ParentNode, dropBreaks = false): boolean {
  let changed = false;
  let child = root.firstChild;
  while (child) {
    const next = child.nextSibling;
    if (child.nodeType === Node.ELEMENT_NODE) {
      const element = child as Element;
      if (REMOVED_ELEMENTS.has(element.localName.toLowerCase())) {
        element.remove();
        changed = true;
      } else {
        if (cleanAttributes(element)) changed = true;
        if (element instanceof HTMLTemplateElement && cleanTree(element.content)) changed = true;
        if (element.firstChild && cleanTree(element, dropBreaks)) changed = true;
      }
    } else if (
      dropBreaks &&
      child.nodeType === Node.TEXT_NODE &&
      FORMATTING_BREAK.test(child.nodeValue ?? "")
    ) {
      child.remove();
    }
    child = next;
  }
  return changed;
}

/**
 * Removes script-bearing elements, event-handler attributes and javascript:, vbscript: and data:
 * addresses. Parsing is inert (nothing loads or runs); when nothing is removed the input string
 * itself comes back, so safe HTML stays byte-identical.
 */
export function sanitizeHtml(html: string): string {
  if (!html) return html;
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}`, "text/html");
  if (!cleanTree(doc.body)) return html;
  return doc.body.innerHTML;
}

/**
 * The note as the editor reads HTML: parsed once, inertly, and cleaned as sanitizeHtml cleans, for
 * the editor's parser to read the tree itself (a long note is not written out and parsed again).
 */
export function sanitizedNoteBody(html: string): HTMLElement {
  const body = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html").body;
  cleanTree(body, true);
  return body;
}
