import {
  type AnyExtension,
  callOrReturn,
  type Editor,
  Extension,
  getExtensionField,
} from "@tiptap/core";
import type { MarkSpec, NodeSpec, TagParseRule } from "@tiptap/pm/model";

/**
 * The kit's types whose drawing is the same for every node or mark: each renderHTML reads nothing but
 * its own options (read in their sources). Their drawing is worked out once instead of per element.
 */
export const FIXED_RENDERING = new Set([
  "paragraph",
  "blockquote",
  "bulletList",
  "listItem",
  "taskList",
  "hardBreak",
  "horizontalRule",
  "bold",
  "italic",
  "strike",
  "underline",
  "code",
  "highlight",
]);

type Spec = NodeSpec | MarkSpec;

function frozenCopy<T>(value: T): T {
  if (Array.isArray(value)) return Object.freeze(value.map(frozenCopy)) as T;
  if (value && typeof value === "object") {
    const copy: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) copy[key] = frozenCopy(item);
    return Object.freeze(copy) as T;
  }
  return value;
}

// The drawing of a type that holds no attributes, if its renderHTML never looks at the node or mark
// it draws; null otherwise.
function fixedDrawing(extension: AnyExtension, context: object): unknown {
  const renderHTML = getExtensionField<((props: object) => unknown) | undefined>(
    extension,
    "renderHTML",
    context,
  );
  if (!renderHTML) return null;
  let looked = false;
  const props = { HTMLAttributes: {} };
  Object.defineProperty(props, extension.type === "mark" ? "mark" : "node", {
    get() {
      looked = true;
      return undefined;
    },
  });
  let drawing: unknown;
  try {
    drawing = renderHTML(props);
  } catch {
    return null;
  }
  return looked || !Array.isArray(drawing) ? null : frozenCopy(drawing);
}

// The schema's parse rules without the attribute wrapper TipTap puts on every tag rule: the tag rules
// as the type itself gives them, when they are exactly the wrapped ones; null otherwise. Style
// rules are never wrapped and stay as they are.
function unwrappedRules(
  extension: AnyExtension,
  context: object,
  built: readonly object[],
): object[] | null {
  const rules = callOrReturn(
    getExtensionField<object[] | (() => object[]) | undefined>(extension, "parseHTML", context),
  );
  if (!Array.isArray(rules) || rules.length !== built.length) return null;
  const unwrapped = rules.map((rule, index) => {
    const wrapped = built[index] as Record<string, unknown>;
    if ("style" in wrapped) return "style" in rule ? wrapped : null;
    const own = rule as Record<string, unknown>;
    const keys = Object.keys(own).filter((key) => key !== "getAttrs");
    const same =
      typeof wrapped.getAttrs === "function" &&
      Object.keys(wrapped).length === keys.length + 1 &&
      keys.every((key) => wrapped[key] === own[key]);
    return same ? rule : null;
  });
  return unwrapped.every((rule): rule is object => rule !== null) ? unwrapped : null;
}

/**
 * Opening a long note draws and parses thousands of paragraphs and marks. For every type, TipTap's
 * schema works out the type's HTML attributes per element (getRenderedAttributes, mergeAttributes)
 * and wraps each parse rule to read them, even where a type has none: on a 200 KB note that was
 * about a fifth of the script time. For the types that hold no attributes this lays the plain
 * versions over the editor's own schema before any document is built:
 * - parse rules without the wrapper: it only copied the rule's own attributes (an element it refused
 *   is still refused), and the nodes and marks get the type's shared default attributes;
 * - for the types of FIXED_RENDERING, the drawing worked out once: the same output, the same DOM and
 *   the same written HTML, without merging empty attribute sets per element.
 * Every other type keeps what TipTap built.
 */
export function leanSchema(editor: Editor): { rules: string[]; drawing: string[] } {
  const served = { rules: [] as string[], drawing: [] as string[] };
  const attributes = editor.extensionManager.attributes;
  for (const extension of editor.extensionManager.extensions) {
    if (extension.type !== "node" && extension.type !== "mark") continue;
    const type =
      extension.type === "node"
        ? editor.schema.nodes[extension.name]
        : editor.schema.marks[extension.name];
    if (!type || attributes.some((attribute) => attribute.type === extension.name)) continue;
    const spec: Spec = type.spec;
    const context = {
      name: extension.name,
      options: extension.options as unknown,
      storage: extension.storage as unknown,
      editor,
    };
    if (spec.parseDOM) {
      const rules = unwrappedRules(extension, context, spec.parseDOM);
      if (rules) {
        spec.parseDOM = rules as TagParseRule[];
        served.rules.push(extension.name);
      }
    }
    if (spec.toDOM && FIXED_RENDERING.has(extension.name)) {
      const drawing = fixedDrawing(extension, context);
      if (drawing) {
        spec.toDOM = () => drawing as ReturnType<NonNullable<NodeSpec["toDOM"]>>;
        served.drawing.push(extension.name);
      }
    }
  }
  return served;
}

/** Puts leanSchema over the editor's schema as soon as it exists, before the first document. */
export const LeanSchema = Extension.create({
  name: "leanSchema",
  onBeforeCreate() {
    leanSchema(this.editor);
  },
});
