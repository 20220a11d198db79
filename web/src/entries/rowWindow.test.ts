import { describe, expect, it } from "vitest";
import { rowOffsets, rowRange } from "./rowWindow";

describe("row window", () => {
  // Rows of 10, 30, 10 and 50 px, 2 px apart: they start at 0, 12, 44 and 56; the list ends at 108.
  const offsets = rowOffsets(4, (i) => [10, 30, 10, 50][i]!, 2);

  it("places each row after the ones before it", () => {
    expect(Array.from(offsets)).toEqual([0, 12, 44, 56, 108]);
    expect(Array.from(rowOffsets(0, () => 10, 2))).toEqual([0]);
  });

  it.each([
    ["the whole list", -100, 1_000, 0, 4],
    ["a view inside one tall row", 20, 30, 1, 2],
    ["a view that ends where a row starts", 0, 44, 0, 2],
    ["a view in a gap", 10.5, 11.5, 0, 1],
    ["a view past the end", 500, 900, 4, 4],
    ["a view above the start", -50, -10, 0, 0],
  ])("%s", (_, top, bottom, start, end) => {
    expect(rowRange(offsets, top, bottom)).toEqual({ start, end });
  });

  it("answers an empty list with no rows", () => {
    expect(
      rowRange(
        rowOffsets(0, () => 10, 2),
        0,
        100,
      ),
    ).toEqual({ start: 0, end: 0 });
  });
});
