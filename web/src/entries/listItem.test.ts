import { describe, expect, it } from "vitest";
import { makeEntry } from "./testing/fakeEntriesApi";
import { toEntryListItem } from "./listItem";

describe("entry to list item", () => {
  it("parses the tags, keeps the row fields and adds a tracked transcription's progress", () => {
    const entry = makeEntry({ title: "Talk", tags: '["a","b"]', status: "processing" });
    expect(toEntryListItem(entry, { progress: 40, startedAt: 1_700_000_000_000 })).toEqual({
      id: entry.id,
      title: "Talk",
      createdAt: entry.createdAt,
      isFavorite: false,
      tags: ["a", "b"],
      icon: "file-audio",
      status: "processing",
      progress: 40,
      progressStartedAt: 1_700_000_000_000,
    });
  });

  it.each(["", "not json", '{"a":1}'])("reads the tags text %j as no tags", (tags) => {
    const item = toEntryListItem(makeEntry({ tags }));
    expect(item.tags).toEqual([]);
    expect("progress" in item).toBe(false);
  });
});
