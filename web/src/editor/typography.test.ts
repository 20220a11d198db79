// @vitest-environment node
import { compile } from "@tailwindcss/node";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import postcss, { type Rule } from "postcss";
import { describe, expect, it } from "vitest";

// The note editor's typography is the typography plugin's "prose prose-sm prose-stone" (and its
// inverted colours in the dark theme) written with plain selectors: the plugin's guard against
// "not-prose" parts makes WebKit walk every ancestor of each of a long note's thousands of elements
// for each of its rules. This derives the plugin's rules as the editor has them and holds the
// stylesheet to them, so a new version of the plugin shows up here.

const webDir = fileURLToPath(new URL("../..", import.meta.url));
const NOT_PROSE = /:not\(:where\(\[class~="not-prose"\],\s*\[class~="not-prose"\] \*\)\)/g;
const SURFACE = ".polished-editor";

type Declarations = Array<[string, string]>;
type Rules = Array<[string, Declarations]>;

// Whitespace as the formatter leaves it: collapsed, and none between adjacent strings.
const clean = (value: string) => value.replace(/\s+/g, " ").replace(/" "/g, '""').trim();
const declarationsOf = (rule: Rule): Declarations =>
  rule.nodes.flatMap((node) =>
    node.type === "decl" ? [[node.prop, clean(node.value)] as [string, string]] : [],
  );

async function pluginRules(): Promise<Rules> {
  const compiler = await compile(
    `@import "tailwindcss/utilities";\n@plugin "@tailwindcss/typography";`,
    { base: webDir, onDependency: () => undefined },
  );
  const root = postcss.parse(compiler.build(["prose", "prose-sm", "prose-stone", "prose-invert"]));
  const surface = new Map<string, string>();
  const inverted: Declarations = [];
  const nested: Rules = [];
  root.each((node) => {
    if (node.type !== "rule") return;
    if (node.selector === ".prose-invert") {
      inverted.push(...declarationsOf(node));
      return;
    }
    // The surface sets its own width.
    for (const [prop, value] of declarationsOf(node))
      if (prop !== "max-width") surface.set(prop, value);
    node.each((child) => {
      if (child.type !== "rule") return;
      const selectors = child.selectors.map(
        (selector) =>
          `${SURFACE} ${selector.replace(NOT_PROSE, "").replace(/\.prose(-sm)?(?![\w-])/g, SURFACE)}`,
      );
      nested.push([selectors.join(", "), declarationsOf(child)]);
    });
  });
  return [[SURFACE, [...surface]], [`.dark ${SURFACE}`, inverted], ...nested];
}

function stylesheetRules(): Rules {
  const root = postcss.parse(readFileSync(new URL("./typography.css", import.meta.url), "utf8"));
  const rules: Rules = [];
  root.walkRules((rule) => {
    rules.push([rule.selectors.map(clean).join(", "), declarationsOf(rule)]);
  });
  return rules;
}

describe("note editor typography", () => {
  it("is the plugin's prose, small and stone, inverted in the dark theme", async () => {
    const expected = await pluginRules();
    expect(expected.length).toBeGreaterThan(100);
    expect(stylesheetRules()).toEqual(expected);
  }, 30_000);
});
