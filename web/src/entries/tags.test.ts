import { describe, expect, it } from "vitest";
import {
  collectTags,
  computeTagStats,
  getTagColors,
  parseTags,
  removeActiveTag,
  tagHash,
  tagHue,
  toggleActiveTag,
} from "./tags";

describe("parseTags", () => {
  it.each([
    ['["a","b"]', ["a", "b"]],
    ['["a", 3, null, {"x":1}, "b"]', ["a", "b"]],
    ["", []],
    [null, []],
    [undefined, []],
    ["[]", []],
    ['{"0":"a"}', []],
    ['"work"', []],
    ["not json", []],
    ["[1,", []],
  ])("%j gives %j", (text, tags) => {
    expect(parseTags(text)).toEqual(tags);
  });
});

describe("tag collection and statistics", () => {
  const entries = [
    { tags: '["Work","zebra"]', status: "done" },
    { tags: '["work","Äpfel"]', status: "done" },
    { tags: '["trashed"]', status: "deleted" },
    { tags: "broken", status: "done" },
  ];

  it("collects live tags once each, first form kept, in locale order ignoring case and accents", () => {
    expect(collectTags(entries)).toEqual(["Äpfel", "Work", "zebra"]);
  });

  it("counts tags without regard to case, most used first, ties in locale order", () => {
    const items = entries.map((entry) => ({ tags: parseTags(entry.tags), status: entry.status }));
    expect(computeTagStats(items)).toEqual([
      { tag: "Work", count: 2 },
      { tag: "Äpfel", count: 1 },
      { tag: "zebra", count: 1 },
    ]);
  });
});

describe("tag colours", () => {
  it("hashes UTF-16 code units of the lower-cased tag with 32-bit FNV-1a", () => {
    // Reference values computed with exact integer arithmetic; byte-wise hashing would differ.
    expect(tagHash("work")).toBe(1536741984);
    expect(tagHash("é")).toBe(1812687940);
    expect(tagHash("😀")).toBe(3409036472);
    expect(tagHash("")).toBe(2166136261);
  });

  it("gives the tag work hue 264 in any case, and the same colours", () => {
    for (const tag of ["work", "Work", "WORK"]) expect(tagHue(tag)).toBe(264);
    expect(getTagColors("Work")).toEqual(getTagColors("wOrK"));
  });

  it("builds every colour from the hue, the text mixed with the theme's foreground", () => {
    expect(getTagColors("work")).toEqual({
      bg: "hsl(264 65% 55% / 0.05)",
      border: "hsl(264 50% 55% / 0.35)",
      bgActive: "hsl(264 65% 55% / 0.1)",
      borderActive: "hsl(264 60% 55% / 0.6)",
      text: "color-mix(in oklch, hsl(264 55% 50% / 1) 30%, var(--foreground) 70%)",
      dot: "hsl(264 45% 60% / 1)",
    });
  });
});

describe("active tags", () => {
  it("toggles without regard to case and appends in choice order", () => {
    expect(toggleActiveTag(["Work"], "home")).toEqual(["Work", "home"]);
    expect(toggleActiveTag(["Work", "home"], "WORK")).toEqual(["home"]);
    expect(removeActiveTag(["Work", "home"], "HOME")).toEqual(["Work"]);
  });
});
