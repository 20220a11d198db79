import { describe, expect, it } from "vitest";
import type { EntryListItem } from "./listItem";
import { getVisibleRows, type VisibleRowsQuery } from "./visibleRows";

const item = (id: string, fields: Partial<EntryListItem> = {}): EntryListItem => ({
  id,
  title: id,
  createdAt: new Date(0),
  isFavorite: false,
  tags: [],
  icon: "file-audio",
  status: "done",
  ...fields,
});

const items = [
  item("meeting", { title: "Team Meeting", tags: ["Work", "planning"] }),
  item("groceries", { title: "Groceries", tags: ["home"], isFavorite: true }),
  item("idea", { title: "Idea", tags: ["work"], status: "processing" }),
  item("old", { title: "Old meeting", tags: ["Work", "planning"], status: "deleted" }),
  item("fav-trash", { title: "Trashed favourite", isFavorite: true, status: "deleted" }),
  item("notes", { title: "Notes", status: "error" }),
];

const base: VisibleRowsQuery = {
  filter: "inbox",
  activeTags: [],
  searchText: "",
  searchSnippets: null,
};

const ids = (query: Partial<VisibleRowsQuery>) =>
  getVisibleRows(items, { ...base, ...query }).map((row) => row.id);

describe("visible rows", () => {
  it.each<[string, Partial<VisibleRowsQuery>, string[]]>([
    ["inbox keeps every live item in list order", {}, ["meeting", "groceries", "idea", "notes"]],
    ["favourites keep live favourites", { filter: "favorites" }, ["groceries"]],
    ["trash keeps only deleted items", { filter: "trash" }, ["old", "fav-trash"]],
    ["a tag matches whole tags in any case", { activeTags: ["WORK"] }, ["meeting", "idea"]],
    ["two tags keep their intersection", { activeTags: ["work", "Planning"] }, ["meeting"]],
    ["part of a tag is not the tag", { activeTags: ["wor"] }, []],
    ["tags apply in the trash too", { filter: "trash", activeTags: ["work"] }, ["old"]],
    ["a title matches as typed, case ignored", { searchText: "MEET" }, ["meeting"]],
    ["the search text is not trimmed for matching", { searchText: "meeting " }, []],
    ["inner blanks count", { searchText: "m m" }, ["meeting"]],
    ["a part of a tag matches the search", { searchText: "plan" }, ["meeting"]],
    [
      "a full-text hit matches by id",
      { searchText: "milk", searchSnippets: { groceries: "buy milk", gone: "x" } },
      ["groceries"],
    ],
    [
      "hits and title matches keep list order, an item matched both ways once",
      { searchText: "idea", searchSnippets: { notes: "x", idea: "y", meeting: "z" } },
      ["meeting", "idea", "notes"],
    ],
    [
      "a hit passes the filter and the tags too",
      {
        searchText: "zzz",
        activeTags: ["work"],
        searchSnippets: { old: "", groceries: "", idea: "" },
      },
      ["idea"],
    ],
    [
      "a hit in the trash shows only there",
      { filter: "trash", searchText: "zzz", searchSnippets: { meeting: "", "fav-trash": "" } },
      ["fav-trash"],
    ],
    [
      "a blank search keeps everything",
      { searchText: "   " },
      ["meeting", "groceries", "idea", "notes"],
    ],
    [
      "search, tags and filter combine",
      { filter: "trash", searchText: "old", activeTags: ["planning"] },
      ["old"],
    ],
  ])("%s", (_, query, expected) => {
    expect(ids(query)).toEqual(expected);
  });
});
