import { createDocument, getSchema } from "@tiptap/core";
import { DOMParser } from "@tiptap/pm/model";
import { describe, expect, it } from "vitest";
import { sanitizedNoteBody, sanitizeHtml } from "../ui/sanitize";
import { KEEP_CASES, XSS_CASES } from "../ui/sanitize.cases";
import { buildEditorExtensions } from "./extensions";

const schema = getSchema(buildEditorExtensions());

// The note the editor opens with is read from one cleaned parse; it must be the document the
// editor reads from the cleaned HTML text.
describe("the note read from one cleaned parse", () => {
  it.each([
    ...XSS_CASES.map(([input]) => input),
    ...KEEP_CASES,
    "<p>a</p>\n<p>b</p>\n  <ul>\n  <li><p>c</p></li>\n</ul>",
    "<p>a<table><tr><td>cell</td></tr></table>b</p>",
    '<p>x<img src="a" onerror="alert(1)"><a href="javascript:alert(1)">l</a></p><script>s()</script>',
    "# Plan\n\n- one",
  ])("%j", (input) => {
    const once = DOMParser.fromSchema(schema).parse(sanitizedNoteBody(input));
    expect(once.toJSON()).toEqual(createDocument(sanitizeHtml(input), schema).toJSON());
  });

  it("keeps nothing active", () => {
    const body = sanitizedNoteBody(
      '<p onclick="x()">a<a href=" javascript:alert(1)">l</a></p><script>s()</script><img src=x onerror=y>',
    );
    expect(body.innerHTML).toBe('<p>a<a>l</a></p><img src="x">');
  });
});
