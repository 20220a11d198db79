import { describe, expect, it, vi } from "vitest";
import { markdownToHtml } from "./markdown";

describe("markdownToHtml", () => {
  it.each([
    // Already HTML: tested on the trimmed text, returned exactly as given.
    ["  <p>Hi <b>there</b></p>\n", "auto", "  <p>Hi <b>there</b></p>\n"],
    ["<DIV>x</DIV>", "inline", "<DIV>x</DIV>"],
    // An angle bracket naming none of the tags is Markdown, its brackets escaped.
    ["<foo> bar", "auto", "&lt;foo&gt; bar"],
    ["<paragraph> x", "block", "<p>&lt;paragraph&gt; x</p>"],
    ["x <script>alert(1)</script>", "auto", "x &lt;script&gt;alert(1)&lt;/script&gt;"],
    ["# Title", "auto", "<h1>Title</h1>"],
    ["One plain sentence.", "auto", "One plain sentence."],
    ["One plain sentence.", "block", "<p>One plain sentence.</p>"],
    ["  **bold** words ", "inline", "<strong>bold</strong> words"],
    ["Line one\nLine two", "auto", "<p>Line one<br>\nLine two</p>"],
    ["- a\n- b", "auto", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>"],
    ["1. first", "auto", "<ol>\n<li>first</li>\n</ol>"],
    ["> quoted", "auto", "<blockquote>\n<p>quoted</p>\n</blockquote>"],
    [
      "see https://example.com now",
      "auto",
      'see <a href="https://example.com">https://example.com</a> now',
    ],
    ["[x](javascript:alert(1))", "auto", "[x](javascript:alert(1))"],
    [
      "[x](JavaScript:alert(1)) [v](vbscript:x)",
      "block",
      "<p>[x](JavaScript:alert(1)) [v](vbscript:x)</p>",
    ],
    [
      "[f](file:///etc/passwd) [d](data:text/html,hi)",
      "block",
      "<p>[f](file:///etc/passwd) [d](data:text/html,hi)</p>",
    ],
    [
      "![i](data:image/png;base64,AAAA)",
      "block",
      '<p><img src="data:image/png;base64,AAAA" alt="i"></p>',
    ],
    [
      "| a | b |\n|---|---|\n| 1 | 2 |",
      "auto",
      "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table>",
    ],
    ["~~gone~~ here", "auto", "<s>gone</s> here"],
    ["   \n ", "block", ""],
  ])("%j in mode %s gives %j", async (text, mode, expected) => {
    expect(await markdownToHtml(text, mode)).toBe(expected);
  });

  it("renders block Markdown by default", async () => {
    expect(await markdownToHtml("plain")).toBe("<p>plain</p>");
  });

  it("answers at once without the converter for empty text and HTML, and for Markdown once it is in", async () => {
    vi.resetModules();
    const fresh = await import("./markdown");
    expect(fresh.markdownToHtml(" \n", "block")).toBe("");
    expect(fresh.markdownToHtml("<p>kept</p>", "block")).toBe("<p>kept</p>");
    const pending = fresh.markdownToHtml("**late**", "inline");
    expect(pending).toBeInstanceOf(Promise);
    expect(await pending).toBe("<strong>late</strong>");
    expect(fresh.markdownToHtml("**now**", "inline")).toBe("<strong>now</strong>");
  });
});
