import { afterEach, describe, expect, it, vi } from "vitest";
import {
  entryPatchKind,
  onWriteFailure,
  reportWriteFailure,
  reportWriteSuccess,
  resetWriteFailures,
} from "./writeFailures";

afterEach(resetWriteFailures);

describe("failed writes", () => {
  it("are told once per run of failures of a kind; a success ends the run", () => {
    const told = vi.fn();
    onWriteFailure(told);
    for (let i = 0; i < 5; i += 1) reportWriteFailure("note", new Error(`full ${i}`));
    reportWriteFailure("title", "read-only");
    expect(told.mock.calls).toEqual([
      ["note", new Error("full 0")],
      ["title", "read-only"],
    ]);
    reportWriteSuccess("title");
    reportWriteFailure("note", "still full");
    expect(told).toHaveBeenCalledTimes(2);
    reportWriteSuccess("note");
    reportWriteFailure("note", "full again");
    expect(told.mock.calls.at(-1)).toEqual(["note", "full again"]);
  });

  it.each([
    [{ polishedText: "<p>x</p>" }, "note"],
    [{ title: "Plan" }, "title"],
    [{ tags: "[]" }, "tags"],
    [{ status: "error" }, "entry"],
  ])("a change of %j is a %s write", (patch, kind) => {
    expect(entryPatchKind(patch)).toBe(kind);
  });
});
