import { renderToStaticMarkup } from "react-dom/server";
import { beforeAll, describe, expect, it } from "vitest";
import { splitMarkdown } from "./markdownBlocks";

let MargletMarkdown: typeof import("./MargletMarkdown").MargletMarkdown;
let MarkdownBlock: typeof import("./MargletMarkdown").MarkdownBlock;

beforeAll(async () => {
  ({ MargletMarkdown, MarkdownBlock } = await import("./MargletMarkdown"));
});

// The texts a stream may cut anywhere: each prefix must render as the whole prefix does.
const TEXTS: Record<string, string> = {
  "fence with blank lines, items and definitions inside": [
    "# Title",
    "",
    "Intro line",
    "",
    "```ts",
    "const a = 1;",
    "",
    "- not an item",
    "[x]: not a definition",
    "````",
    "",
    "tail",
    "```",
    "",
    "~~~",
    "tilde",
    "",
    "~~~",
    "After **all**.",
  ].join("\n"),
  "tight lists with nesting, tasks and numbers": [
    "Intro",
    "- [ ] open task",
    "- [x] done **task**",
    "- plain",
    "  - nested one",
    "  - nested two",
    "    ```",
    "    code in an item",
    "    ```",
    "",
    "3. third",
    "4. fourth with `code`",
    "10. tenth",
    "",
    "1) other delimiter",
    "2) again",
  ].join("\n"),
  "loose list, indented code and quote": [
    "- first",
    "",
    "- second",
    "",
    "  continued paragraph",
    "",
    "    indented code",
    "",
    "> quoted",
    "> - in a quote",
    "",
    "- after the quote",
  ].join("\n"),
  "table spanning lines, then a list": [
    "| a | b |",
    "| - | - |",
    "| 1 | ~~2~~ |",
    "| 3 | 4 |",
    "",
    "* star item",
    "* star two",
  ].join("\n"),
  "lists ended or continued without a blank line": [
    "- a",
    "# Heading after a list",
    "- b",
    "lazy continuation",
    "- c",
    "---",
    "- d",
    "* other bullet",
    "- e",
    "2) not a new list",
    "* * *",
    "Setext",
    "===",
  ].join("\n"),
  "a list longer than one render": Array.from({ length: 18 }, (_, i) => `- item ${i}`).join("\n"),
  "definitions reach across the text": [
    "A [link][ref] and a note[^1].",
    "",
    "- item",
    "",
    "[ref]: https://a.example/",
    "[^1]: The note.",
  ].join("\n"),
};

const normalise = (html: string) => html.replace(/>\n+</g, "><");

// Where a piece may end: around each line's start and end, and inside it.
function cuts(text: string): number[] {
  const at = new Set<number>([text.length]);
  let start = 0;
  for (const line of text.split("\n")) {
    const end = start + line.length;
    for (const cut of [start, start + 1, start + 2, (start + end) >> 1, end - 1, end]) {
      if (cut >= start && cut <= end) at.add(cut);
    }
    start = end + 1;
  }
  return [...at];
}

describe("MargletMarkdown in parts", () => {
  it.each(Object.entries(TEXTS))(
    "renders every prefix of %s as a whole render",
    (_, text) => {
      for (const end of cuts(text)) {
        const prefix = text.slice(0, end);
        const whole = renderToStaticMarkup(
          <div data-marglet-markdown="" className="prose prose-sm max-w-none">
            <MarkdownBlock text={prefix} />
          </div>,
        );
        const parts = renderToStaticMarkup(<MargletMarkdown text={prefix} growing />);
        expect(normalise(parts), JSON.stringify(prefix)).toBe(normalise(whole));
      }
    },
    60_000,
  );

  it.each([
    ["a\n\nb\n\n", ["a", "b"]],
    ["```\na\n\nb", ["```\na\n\nb"]],
    ["- a\n\n- b\n\nc", ["- a\n\n- b", "c"]],
    ["x\n\n    code\n\ny", ["x\n\n    code", "y"]],
    ["[a]: b\n\nc", ["[a]: b\n\nc"]],
  ])("cuts %j into its blocks", (text, blocks) => {
    expect(splitMarkdown(text).map((part) => (part.kind === "block" ? part.text : null))).toEqual(
      blocks,
    );
  });

  it("splits a tight list into its items", () => {
    expect(splitMarkdown("## H\n\n5. a\n   - b\n6. [x] c\n")).toEqual([
      { kind: "block", text: "## H" },
      { kind: "list", ordered: true, start: 5, task: true, items: ["5. a\n   - b", "6. [x] c"] },
    ]);
  });
});
