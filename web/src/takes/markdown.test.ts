import { afterEach, describe, expect, it, vi } from "vitest";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

import { htmlToMarkdown, htmlToPlainText } from "./markdown";
import {
  buildMarkdownExport,
  exportEntryAsMarkdown,
  getMarkdownExportFileName,
} from "./markdownExport";

const NESTED =
  "<p>Hello <strong>world</strong></p>" +
  "<ul><li><p>a</p></li><li><p>b</p><ul><li><p>c</p></li></ul></li></ul>" +
  "<h2>Next</h2><ol><li><p>one</p></li><li><p>two</p></li></ol>";

describe("htmlToMarkdown", () => {
  it.each([
    [
      "nested lists, a heading and an ordered list",
      NESTED,
      "Hello **world**\n\n- a\n- b\n  - c\n\n## Next\n\n1. one\n2. two",
    ],
    ["blank input", "  \n\t ", ""],
    [
      "a link whose text has an italic word",
      '<p><a href="https://x.example/a_b">the <em>page</em></a></p>',
      "[the page](https://x.example/a_b)",
    ],
    [
      "an encoded entity in a text run decodes once",
      "<p>&amp;lt; and &AMP;gt;</p>",
      "&lt; and &gt;",
    ],
    [
      "entities in a text run",
      "<p>a&nbsp;&quot;b&quot; &#39;c&#39; &lt;d&gt; &amp; e</p>",
      "a \"b\" 'c' <d> & e",
    ],
    [
      "the link href is copied as it stands, its text decoded",
      '<a href="https://a.example/?x=1&amp;y=2">Tom &amp; Jerry</a>',
      "[Tom & Jerry](https://a.example/?x=1&amp;y=2)",
    ],
    [
      "a link text that decodes to a tag keeps the text after it",
      '<p><a href="https://a.example/">&lt;b&gt;</a> after <strong>x</strong></p><p>next</p>',
      "[<b>](https://a.example/) after **x**\n\nnext",
    ],
    [
      "links across lines, any letter case, other attributes first",
      '<P><A class="x"\n HREF="u">two\nlines</A></P>',
      "[two\nlines](u)",
    ],
    [
      "an anchor without a double-quoted href is only text",
      "<p><a href='u'>single</a> <a>none</a></p>",
      "single none",
    ],
    [
      "quote, rule and task boxes keep only their text",
      '<blockquote><p>quoted</p></blockquote><hr><ul data-type="taskList"><li data-checked="true" data-type="taskItem"><label><input type="checkbox" checked="checked"><span></span></label><div><p>task</p></div></li></ul>',
      "quoted\n\n- task",
    ],
    [
      "marks, code and line breaks",
      "<p><b>b</b> <i>i</i> <em>e</em> <code>c</code><br>next</p>",
      "**b** _i_ _e_ `c`\nnext",
    ],
    [
      "headings of every level start new blocks",
      "<p>x</p><h1>A</h1>text<h6>F</h6>",
      "x\n\n# A\n\ntext\n\n###### F",
    ],
    ["a heading right after text", "text<h3>T</h3>", "text\n\n### T"],
    [
      "ordered lists number from 1 each and nest under bullets",
      "<ol><li>a</li><li>b<ul><li>c<ol><li>d</li></ol></li></ul></li></ol><ol><li>x</li></ol>",
      "1. a\n2. b\n  - c\n    1. d\n1. x",
    ],
    ["a list item outside any list", "<li>loose</li>", "- loose"],
    [
      "blanks collapse and trailing blanks go; indentation stays",
      "<ul><li>a   b\t\tc  </li><li>x<ul><li>  y</li></ul></li></ul>",
      "- a b c\n- x\n  - y",
    ],
    ["three or more line breaks become two", "<p>a</p><br><br><br><p>b</p>", "a\n\nb"],
    [
      "unknown tags and comments are dropped",
      "<section><span>s</span><!-- note --><mark>m</mark></section><div>d</div>",
      "sm\n\nd",
    ],
  ])("%s", (_name, html, markdown) => {
    expect(htmlToMarkdown(html)).toBe(markdown);
  });

  it("keeps a private-use character of the input where it was", () => {
    expect(htmlToMarkdown("<ul><li>\ue000<ul><li>x</li></ul></li></ul>")).toBe("- \ue000\n  - x");
  });
});

describe("htmlToPlainText", () => {
  it.each([
    ["the nested example", NESTED, "Hello world\n\na\nb\n  - c\n\nNext\n\none\ntwo"],
    [
      "a link reads text (address) with its underscores removed",
      '<p>See <a href="https://x.example/a_b">the <em>page</em></a>.</p>',
      "See the page (https://x.example/ab).",
    ],
    [
      "marks and headings",
      "<h1>Title</h1><p><strong>bold</strong> <code>x</code></p>",
      "Title\n\nbold x",
    ],
    ["empty", "<p></p>", ""],
  ])("%s", (_name, html, text) => {
    expect(htmlToPlainText(html)).toBe(text);
  });
});

describe("getMarkdownExportFileName", () => {
  it.each([
    ["Meeting: Q3 / Plan!", "meeting-q3-plan.md"],
    ["Neuer Eintrag", "neuer-eintrag.md"],
    ["Über uns", "ber-uns.md"],
    ["???", "marglets-entry.md"],
    ["  --Hello--World--  ", "hello-world.md"],
    ["", "marglets-entry.md"],
    [null, "marglets-entry.md"],
  ])("%j gives %s", (title, name) => {
    expect(getMarkdownExportFileName(title)).toBe(name);
  });
});

describe("buildMarkdownExport", () => {
  const created = new Date(2024, 2, 5, 14, 7);
  it.each([
    ["a blank title and nothing else", { title: "   " }, "# Untitled Entry\n"],
    [
      "every part",
      {
        title: " Plan ",
        createdAt: created,
        polishedText: "<p>Note <em>text</em></p>",
        rawTextCache: "spoken words",
      },
      `# Plan\n\n_Created ${created.toLocaleString()}_\n\n## Note\n\nNote _text_\n\n## Transcript\n\nspoken words\n`,
    ],
    [
      "an empty note and an invalid time are left out",
      { title: "T", createdAt: "not a date", polishedText: "<p></p>", rawTextCache: "raw" },
      "# T\n\n## Transcript\n\nraw\n",
    ],
  ])("%s", (_name, entry, document) => {
    expect(buildMarkdownExport(entry)).toBe(document);
  });
});

describe("exporting an entry", () => {
  const saveTextFile = vi.fn();
  window.electronAPI = { files: { saveTextFile } } as unknown as typeof window.electronAPI;
  afterEach(() => {
    saveTextFile.mockReset();
    toasts.error.mockReset();
    toasts.success.mockReset();
  });
  const entry = { title: "Meeting: Q3", polishedText: "<p>hi</p>" };

  it("saves the document under its file name and says so", async () => {
    saveTextFile.mockResolvedValue("/somewhere/meeting-q3.md");
    await exportEntryAsMarkdown(entry);
    expect(saveTextFile).toHaveBeenCalledWith({
      contents: "# Meeting: Q3\n\n## Note\n\nhi\n",
      defaultPath: "meeting-q3.md",
      title: "Export as Markdown",
    });
    expect(toasts.success).toHaveBeenCalledWith("Markdown exported.", {
      description: "The current entry was saved as a Markdown file.",
      duration: expect.any(Number),
    });
  });

  it("says nothing when the dialog is cancelled", async () => {
    saveTextFile.mockResolvedValue(null);
    await exportEntryAsMarkdown(entry);
    expect(toasts.success).not.toHaveBeenCalled();
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it.each([
    [new Error("Permission denied (os error 13)"), "Permission denied (os error 13)"],
    [new Error(""), "Please try again."],
  ])("shows a failure (%s)", async (failure, description) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    saveTextFile.mockRejectedValue(failure);
    await exportEntryAsMarkdown(entry);
    expect(log).toHaveBeenCalledWith("Failed to export markdown:", failure);
    expect(toasts.error).toHaveBeenCalledWith("Could not export markdown.", {
      description,
      duration: 7_000,
    });
  });
});
