import { Editor } from "@tiptap/core";
import { DOMParser as ProseMirrorParser } from "@tiptap/pm/model";
import { EditorState } from "@tiptap/pm/state";
import { afterEach, describe, expect, it } from "vitest";
import { sanitizedNoteBody } from "../ui/sanitize";
import { buildEditorExtensions } from "./extensions";
import { FIXED_RENDERING, LeanSchema, leanSchema } from "./extensions/leanSchema";

// Every type the editor knows, its attributes, the style rules of the marks and the elements their
// rules refuse (a bold <b> that says it is not bold), repeated to a longer note.
const SECTION = `
<h1>Title <em>one</em></h1><h2 id="x">Second</h2><h3>Third <code>c</code></h3><h4>Four</h4>
<p>Plain, <strong>bold</strong>, <b>b tag</b>, <b style="font-weight: normal">not bold</b>,
<span style="font-weight: 700">styled bold</span>, <span style="font-weight: 400">light</span>,
<em>em</em>, <i>i</i>, <span style="font-style: italic">styled italic</span>,
<s>s</s>, <del>del</del>, <strike>strike</strike>, <span style="text-decoration: line-through">lt</span>,
<u>u</u>, <span style="text-decoration: underline">su</span>, <code>code</code>, <mark>mark</mark>,
<mark data-color="red" style="background-color: red">red</mark>,
<a href="https://example.com" title="t">link</a>, <a href="x.org" target="_self" class="c">rel link</a>,
<strong><em><u><s>all</s></u></em></strong> and a<br>break.</p>
<p></p><p class="lead" style="color: red" data-x="1">attributes on a paragraph</p>
<blockquote><p>Quoted <strong>words</strong></p><blockquote><p>nested</p></blockquote></blockquote>
<ul><li><p>one</p></li><li><p>two <em>it</em></p><ul><li><p>deep</p></li></ul></li></ul>
<ol start="3"><li><p>three</p></li><li><p>four</p></li></ol><ol type="a"><li><p>a</p></li></ol>
<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>done</p></li>
<li data-type="taskItem" data-checked="false"><p>open</p><ul data-type="taskList">
<li data-type="taskItem" data-checked="true"><p>nested done</p></li></ul></li></ul>
<pre><code class="language-js">const a = 1;\n  return a &lt; 2;</code></pre><pre><code>plain code</code></pre>
<hr><p>after the rule</p><div>loose div text</div><span>loose span</span>
`;
const NOTE = Array.from({ length: 6 }, () => SECTION).join("") + "<p>END-OF-NOTE</p>";

const editors: Editor[] = [];
afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
});

function makeEditor(lean: boolean) {
  const extensions = buildEditorExtensions().filter((e) => lean || e !== LeanSchema);
  const editor = new Editor({ extensions, element: document.createElement("div") });
  editors.push(editor);
  return editor;
}

// Each way a note goes in: opened (the cleaned tree read once, as the note editor does), set as
// content, and pasted into an existing note.
const ways: [string, (editor: Editor) => void][] = [
  [
    "opened",
    (editor) => {
      const doc = ProseMirrorParser.fromSchema(editor.schema).parse(sanitizedNoteBody(NOTE));
      editor.view.updateState(EditorState.create({ doc, plugins: editor.state.plugins }));
    },
  ],
  ["set", (editor) => editor.commands.setContent(NOTE)],
  [
    "inserted",
    (editor) => {
      editor.commands.setContent("<p>Start</p>");
      editor.commands.insertContentAt(3, NOTE);
    },
  ],
];

describe("lean schema", () => {
  it("serves every type that holds no attributes", () => {
    const editor = makeEditor(false);
    const served = leanSchema(editor);
    expect(served.drawing.sort()).toEqual([...FIXED_RENDERING].sort());
    // Every type with parse rules but the ones with attributes (heading, code block, ordered
    // list, task item, recorder slot, link).
    expect(served.rules.sort()).toEqual([...FIXED_RENDERING].sort());
  });

  // Generous time: a loaded machine draws the note four times over.
  it.each(ways)(
    "a long varied note %s gives the same document, DOM and HTML",
    { timeout: 30_000 },
    (_, fill) => {
      const plain = makeEditor(false);
      const lean = makeEditor(true);
      fill(plain);
      fill(lean);
      expect(plain.state.doc.childCount).toBeGreaterThan(100);
      expect(lean.state.doc.toJSON()).toEqual(plain.state.doc.toJSON());
      expect(lean.getHTML()).toBe(plain.getHTML());
      expect(lean.view.dom.innerHTML).toBe(plain.view.dom.innerHTML);
      // Typing keeps both the same too.
      for (const editor of [plain, lean]) {
        editor.commands.setTextSelection(5);
        editor.commands.toggleBold();
        editor.commands.insertContent("typed");
        editor.commands.toggleHighlight();
        editor.commands.insertContent("<p>new <u>para</u></p>");
      }
      expect(lean.getHTML()).toBe(plain.getHTML());
      expect(lean.view.dom.innerHTML).toBe(plain.view.dom.innerHTML);
    },
  );

  it("hands each drawing out frozen, so no caller can change the next one", () => {
    const editor = makeEditor(true);
    const paragraph = editor.schema.nodes.paragraph!;
    const drawn = paragraph.spec.toDOM!(paragraph.create()) as readonly unknown[];
    expect(drawn).toEqual(["p", {}, 0]);
    expect(Object.isFrozen(drawn) && Object.isFrozen(drawn[1])).toBe(true);
  });
});
