// Test host: mounts the note editor and a gallery of the UI kit in the running program's page.
// Bundled from the sources by ../editor-host.mjs; the product has no route or hook for it.
import { StrictMode, useEffect, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { getActivePolishedEditor } from "../../../web/src/ui/activeEditor";
import { PolishedEditor } from "../../../web/src/editor/PolishedEditor";
import { sanitizeHtml } from "../../../web/src/ui/sanitize";
import { KEEP_CASES, XSS_CASES } from "../../../web/src/ui/sanitize.cases";
import { Gallery } from "./gallery";

type Pending = {
  text: string;
  resolve: (reply: string) => void;
  reject: (error: Error) => void;
};

type HostState = {
  content: string;
  setContent?: (html: string) => void;
  updates: string[];
  requests: Pending[];
};

let root: Root | null = null;
let container: HTMLElement | null = null;
const state: HostState = { content: "", updates: [], requests: [] };

type PolishSelection = (request: { text: string; processingConfig: null }) => Promise<string>;

/** The entry view's re-polish: the layer's AI service. */
const polishWithService = (text: string) =>
  (
    window as unknown as {
      electronAPI: { ai: { polishSelection: PolishSelection } };
    }
  ).electronAPI.ai.polishSelection({ text, processingConfig: null });

/** true: replies held for the test to release; "service": the AI service answers. */
type Repolish = boolean | "service";

function EditorHost({ initial, repolish }: { initial: string; repolish: Repolish }) {
  const [content, setContent] = useState(initial);
  useEffect(() => {
    state.setContent = setContent;
  }, []);
  return (
    <PolishedEditor
      content={content}
      onUpdate={(html) => {
        state.updates.push(html);
        setContent(html);
      }}
      onRepolishSelection={
        repolish === "service"
          ? polishWithService
          : repolish
            ? (text) =>
                new Promise<string>((resolve, reject) =>
                  state.requests.push({ text, resolve, reject }),
                )
            : undefined
      }
    />
  );
}

// A fresh container in place of the product's own root, which stays mounted but hidden.
function openContainer(): HTMLElement {
  unmount();
  const app = document.getElementById("root");
  if (app) app.style.display = "none";
  container = document.createElement("div");
  container.id = "test-host";
  container.style.height = "100%";
  container.style.overflow = "auto";
  document.body.appendChild(container);
  return container;
}

function mount(node: React.ReactNode) {
  root = createRoot(openContainer());
  root.render(<StrictMode>{node}</StrictMode>);
}

function unmount() {
  root?.unmount();
  root = null;
  container?.remove();
  container = null;
}

const host = {
  mountEditor({ content = "", repolish = true }: { content?: string; repolish?: Repolish } = {}) {
    state.updates = [];
    state.requests = [];
    mount(<EditorHost initial={content} repolish={repolish} />);
  },
  /** A plain contenteditable holding the same HTML: the baseline of the typing benchmark. */
  mountPlain({ content }: { content: string }) {
    const editable = document.createElement("div");
    editable.className = "plain-editable prose prose-sm prose-stone mx-auto max-w-3xl px-8 py-8";
    editable.contentEditable = "true";
    editable.innerHTML = content;
    openContainer().appendChild(editable);
  },
  mountGallery() {
    mount(<Gallery />);
  },
  unmount,
  /** A change of the editor's content input, as the note pane makes when the note changes elsewhere. */
  setContent(html: string) {
    state.setContent?.(html);
  },
  updates: () => state.updates.slice(),
  requests: () => state.requests.map((request) => request.text),
  release(reply: string) {
    state.requests.shift()?.resolve(reply);
  },
  fail(message: string) {
    state.requests.shift()?.reject(new Error(message));
  },
  hasActiveEditor: () => getActivePolishedEditor() !== null,
  sanitizerMismatches() {
    const wrong: Array<{ input: string; got: string; want: string }> = [];
    for (const [input, want] of XSS_CASES) {
      const got = sanitizeHtml(input);
      if (got !== want) wrong.push({ input, got, want });
    }
    for (const input of KEEP_CASES) {
      const got = sanitizeHtml(input);
      if (got !== input) wrong.push({ input, got, want: input });
    }
    return wrong;
  },
};

(window as unknown as { __EDITOR_HOST__: typeof host }).__EDITOR_HOST__ = host;
