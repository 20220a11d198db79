import { describe, expect, it } from "vitest";
import { sanitizeHtml } from "./sanitize";
import { KEEP_CASES, XSS_CASES } from "./sanitize.cases";

describe("sanitizeHtml", () => {
  it.each(XSS_CASES)("cleans %j", (input, expected) => {
    expect(sanitizeHtml(input)).toBe(expected);
  });

  it.each(KEEP_CASES)("keeps %j as the same string", (input) => {
    const output = sanitizeHtml(input);
    expect(output).toBe(input);
  });

  it("returns the very input string when nothing is removed", () => {
    // Not normalised: the parser would have closed the paragraph and quoted the attribute.
    const loose = "<p class=k>unclosed";
    expect(sanitizeHtml(loose)).toBe(loose);
  });
});
