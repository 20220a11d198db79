import { describe, expect, it } from "vitest";
import { cleanTitle, shouldFlush } from "./service";

describe("a title answer", () => {
  it.each([
    ["Summary - \u201CBudget Review With Anna\u201D", "Budget Review With Anna"],
    ["Weekly planning call.", "Weekly planning call"],
    ["one two three four five six seven eight", "one two three four five six"],
    ["one two three four five six, seven.", "one two three four five six,"],
    ["\u201CPlan!\u201D", "Plan"],
    ["\u00AB\u201E'\"?!.", ""],
    ["\n   \r\nSecond Line Title\nthird", "Second Line Title"],
    ["  TITLE:   \u00ABQuoted\u00BB  ", "Quoted"],
    ["output \u2013 The Plan;:  ", "The Plan"],
    ["Titles: kept", "Titles: kept"],
    ["", ""],
  ])("cleans %j to %j", (answer, title) => {
    expect(cleanTitle(answer)).toBe(title);
  });
});

describe("a streamed marglet's pending piece", () => {
  it.each([
    ["", false],
    ["    ", false],
    ["\n", false],
    [" ".repeat(40), false],
    ["0123", false],
    ["Hello world.", false],
    ["012345678901234567.", false],
    ["0123456789012345678.", true],
    ["012345678901234567 )", true],
    ["012345678901234567:  ", true],
    ["0123456789012345678,", false],
    ["a".repeat(31), false],
    ["a".repeat(32), true],
    ["text\n", true],
    ["text \t", false],
  ])("flushes %j: %s", (pending, flush) => {
    expect(shouldFlush(pending)).toBe(flush);
  });
});
