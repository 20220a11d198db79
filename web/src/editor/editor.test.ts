import { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it } from "vitest";
import {
  getActivePolishedEditor,
  releaseActivePolishedEditor,
  setActivePolishedEditor,
} from "../ui/activeEditor";
import { blockTypeLabel, headingLevelAt, isCurrentBlockType } from "./blockType";
import { buildEditorExtensions } from "./extensions";
import { getRepolishPending } from "./extensions/repolishPending";
import { linkAddressFromInput, shortLinkLabel } from "./linkAddress";
import { isRecorderBusy } from "./recorderSlot";
import { filterSlashItems, SLASH_COMMAND_ITEMS } from "./slashItems";

const editors: Editor[] = [];
function makeEditor(content: string) {
  const editor = new Editor({ extensions: buildEditorExtensions(), content });
  editors.push(editor);
  return editor;
}
afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
});

const titles = (query: string) => filterSlashItems(query).map((item) => item.title);

describe("slash menu filter", () => {
  it.each([
    ["", SLASH_COMMAND_ITEMS.map((item) => item.title)],
    // "aufnahme" holds an h, so the recorder row is listed too.
    ["h", ["Audio / Record", "Heading 1", "Heading 2", "Heading 3", "Task List", "Divider"]],
    ["H", ["Audio / Record", "Heading 1", "Heading 2", "Heading 3", "Task List", "Divider"]],
    ["he", ["Heading 1", "Heading 2", "Heading 3", "Task List"]], // "check"
    ["zitat", ["Quote"]],
    ["1.", ["Numbered List"]],
    ["rec", ["Audio / Record"]],
    ["LIST", ["Bullet List", "Numbered List", "Task List"]],
    ["xyz", []],
  ])("%j lists %j", (query, expected) => {
    expect(titles(query)).toEqual(expected);
  });

  it("lists nine rows in the table's order", () => {
    expect(titles("")).toHaveLength(9);
  });
});

describe("link address", () => {
  it.each([
    ["example.com", "https://example.com"],
    ["  example.com/a b  ", "https://example.com/a b"],
    ["http://x.org", "http://x.org"],
    ["HTTPS://X.ORG", "HTTPS://X.ORG"],
    ["MailTo:someone@example.com", "MailTo:someone@example.com"],
    ["javascript:alert(1)", "https://javascript:alert(1)"],
    ["ftp://x.org", "https://ftp://x.org"],
    ["", null],
    ["   ", null],
  ])("%j -> %j", (input, expected) => {
    expect(linkAddressFromInput(input)).toBe(expected);
  });

  it("shortens the preview label after 30 characters", () => {
    expect(shortLinkLabel("https://example.com/123456789")).toBe("https://example.com/123456789");
    expect(shortLinkLabel("https://example.com/1234567890")).toBe("https://example.com/1234567890");
    expect(shortLinkLabel("https://example.com/12345678901")).toBe(
      "https://example.com/1234567890...",
    );
  });
});

describe("block-type label", () => {
  it.each([
    ["<p>t</p>", "P", ["paragraph"]],
    ["<h1>t</h1>", "H1", [1]],
    ["<h2>t</h2>", "H2", [2]],
    ["<h3>t</h3>", "H3", [3]],
    ["<h4>t</h4>", "P", []],
    ["<h6>t</h6>", "P", []],
    ["<blockquote><p>t</p></blockquote>", "P", ["paragraph"]],
    ["<ul><li><p>t</p></li></ul>", "P", ["paragraph"]],
  ])("%s shows %s and marks %j current", (html, label, current) => {
    const editor = makeEditor(html);
    editor.commands.setTextSelection(2);
    const level = headingLevelAt(editor.state);
    expect(blockTypeLabel(level)).toBe(label);
    const marked = (["paragraph", 1, 2, 3] as const).filter((choice) =>
      isCurrentBlockType(choice, level),
    );
    expect(marked).toEqual(current);
  });
});

describe("pending re-polish range", () => {
  // "<p>Alpha beta gamma</p>": "beta" spans 7..11.
  const setup = () => {
    const editor = makeEditor("<p>Alpha beta gamma</p>");
    editor.commands.setRepolishPending({ from: 7, to: 11 });
    return editor;
  };
  const pendingText = (editor: Editor) => {
    const range = getRepolishPending(editor.state);
    return range && editor.state.doc.textBetween(range.from, range.to);
  };

  it.each([
    ["an edit before it", (e: Editor) => e.commands.insertContentAt(1, "Intro "), "beta"],
    ["text inserted at its start", (e: Editor) => e.commands.insertContentAt(7, "XX"), "beta"],
    ["text inserted at its end", (e: Editor) => e.commands.insertContentAt(11, "YY"), "beta"],
    ["typing inside it", (e: Editor) => e.commands.insertContentAt(9, "ZZ"), "beZZta"],
    ["an edit after it", (e: Editor) => e.commands.insertContentAt(17, "!"), "beta"],
    ["a new paragraph above", (e: Editor) => e.commands.insertContentAt(0, "<p>Top</p>"), "beta"],
    ["its first letter deleted", (e: Editor) => e.commands.deleteRange({ from: 7, to: 8 }), null],
    ["its last letter deleted", (e: Editor) => e.commands.deleteRange({ from: 10, to: 11 }), null],
    ["all of it deleted", (e: Editor) => e.commands.deleteRange({ from: 6, to: 12 }), null],
    ["a middle letter deleted", (e: Editor) => e.commands.deleteRange({ from: 8, to: 9 }), "bta"],
    ["a selection change only", (e: Editor) => e.commands.setTextSelection(3), "beta"],
  ])("after %s holds %j", (_, edit, expected) => {
    const editor = setup();
    edit(editor);
    expect(pendingText(editor)).toBe(expected);
  });

  it("is a decoration, never part of the saved HTML, and clears", () => {
    const editor = setup();
    const html = editor.getHTML();
    expect(html).toBe("<p>Alpha beta gamma</p>");
    expect(editor.view.dom.querySelector(".repolish-pending")?.textContent).toBe("beta");
    editor.commands.clearRepolishPending();
    expect(getRepolishPending(editor.state)).toBeNull();
    expect(editor.view.dom.querySelector(".repolish-pending")).toBeNull();
  });
});

describe("current editor reference", () => {
  it("a closing editor clears it only while it is still its own", () => {
    const first = makeEditor("<p>a</p>");
    const second = makeEditor("<p>b</p>");
    setActivePolishedEditor(first);
    setActivePolishedEditor(second);
    releaseActivePolishedEditor(first);
    expect(getActivePolishedEditor()).toBe(second);
    releaseActivePolishedEditor(second);
    expect(getActivePolishedEditor()).toBeNull();
  });
});

describe("editor set-up", () => {
  it("keeps every block and mark of a note through a round trip", () => {
    const html =
      '<h1>T</h1><p><strong>b</strong> <em>i</em> <s>s</s> <u>u</u> <code>c</code> <mark>m</mark> <a target="_blank" rel="noopener noreferrer nofollow" href="https://example.com">l</a><br>x</p><ul><li><p>a</p></li></ul><ol><li><p>n</p></li></ol><ul data-type="taskList"><li data-checked="true" data-type="taskItem"><label><input type="checkbox" checked="checked"><span></span></label><div><p>t</p><ul data-type="taskList"><li data-checked="false" data-type="taskItem"><label><input type="checkbox"><span></span></label><div><p>nested</p></div></li></ul></div></li></ul><blockquote><p>q</p></blockquote><pre><code>code</code></pre><hr><p></p>';
    const editor = makeEditor(html);
    expect(editor.getHTML()).toBe(html);
  });

  it("has nothing of a recorder busy while the recorder is absent", () => {
    const editor = makeEditor("<p>Alpha</p>");
    editor.commands.setTextSelection({ from: 1, to: 4 });
    expect(editor.state.selection).toBeInstanceOf(TextSelection);
    expect(isRecorderBusy(editor)).toBe(false);
  });
});
