import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../testing/fakeNative";
import { loadPage, type Page } from "../testing/page";
import { buildFtsMatchQuery, isDefaultEntryTitle, stripHtml, toTitleSourceText } from "./entries";
import { assertValidEntryId, normalizeEntryAudioPath } from "./paths";

const ID = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const OTHER = "1c8e6b5f-4d3e-4f2a-9b0c-2d3e4f5a6b7c";

function entryId(n: number): string {
  return `${n.toString(16).padStart(8, "0")}-0000-4000-8000-000000000000`;
}

describe("entry text helpers", () => {
  it.each([
    ["Café 2024", "café* 2024*"],
    ["?!", null],
    ["", null],
    ["  hello,world  ", "hello* world*"],
    // Operators and column filters never reach the index as such.
    ['NOT "x" OR title:y AND NEAR(a b)', "not* x* or* title* y* and* near* a* b*"],
    ["Ünïcode ß 東京 ٣", "ünïcode* ß* 東京* ٣*"],
  ])("buildFtsMatchQuery(%j) = %j", (query, expected) => {
    expect(buildFtsMatchQuery(query)).toBe(expected);
  });

  it("strips markup, detects default titles and cuts the title source", () => {
    expect(stripHtml("<p>One&nbsp;<b>two</b></p>\n\n<p>three</p>")).toBe("One&nbsp; two three");
    expect(
      [" New Entry ", "Neuer Eintrag", undefined, "New entry"].map(isDefaultEntryTitle),
    ).toEqual([true, true, false, false]);
    expect(toTitleSourceText(`<p>${"a".repeat(16_005)}</p>`)).toHaveLength(16_000);
  });
});

describe("audio path checks", () => {
  const file = `entries/${ID}/a.wav`;
  it.each([
    [file, undefined, `./${file}`],
    [`./${file}`, ID, `./${file}`],
    [`entries/${ID.toUpperCase()}/a.wav`, undefined, `./entries/${ID.toUpperCase()}/a.wav`],
  ])("accepts %s (entry %s)", (path, entry, expected) => {
    expect(normalizeEntryAudioPath(path, entry)).toBe(expected);
  });

  it.each([
    [`/abs/entries/${ID}/a.wav`, undefined, `Invalid app audio path: /abs/entries/${ID}/a.wav`],
    [`entries/${ID}`, undefined, `Invalid app audio path: entries/${ID}`],
    [`entries/${ID}/sub/a.wav`, undefined, `Invalid app audio path: entries/${ID}/sub/a.wav`],
    [`other/${ID}/a.wav`, undefined, `Invalid app audio path: other/${ID}/a.wav`],
    [`.//entries/${ID}/a.wav`, undefined, `Invalid app audio path: .//entries/${ID}/a.wav`],
    ["entries/../a.wav", undefined, "Invalid entry ID: .."],
    [`entries/${ID}/..`, undefined, "Invalid audio filename: .."],
    [`entries/${ID}/.`, undefined, "Invalid audio filename: ."],
    [`entries/${ID}/`, undefined, "Invalid audio filename: "],
    [`entries/${ID}/a\\b.wav`, undefined, "Invalid audio filename: a\\b.wav"],
    [`entries/${ID}/a\0.wav`, undefined, "Invalid audio filename: a\0.wav"],
    [file, OTHER, `Audio path does not belong to entry: ${OTHER}`],
    [`entries/${ID.toUpperCase()}/a.wav`, ID, `Audio path does not belong to entry: ${ID}`],
    [file, "nope", "Invalid entry ID: nope"],
  ])("refuses %j (entry %s)", (path, entry, message) => {
    expect(() => normalizeEntryAudioPath(path, entry)).toThrow(new Error(message));
  });

  it("checks entry ids by shape, version and variant", () => {
    expect(assertValidEntryId(ID)).toBe(ID);
    for (const bad of [`${ID}x`, ID.replace("4e1f", "6e1f"), ID.replace("8a9b", "7a9b"), ""]) {
      expect(() => assertValidEntryId(bad)).toThrow(`Invalid entry ID: ${bad}`);
    }
  });
});

describe("EntriesService", () => {
  let fake: FakeNative;
  let page: Page;

  beforeEach(async () => {
    fake = new FakeNative();
    fake.install();
    vi.spyOn(console, "log").mockImplementation(() => {});
    page = await loadPage();
    await page.initDatabase();
  });
  afterEach(() => fake.dispose());

  const searchCalls = () =>
    fake.calls.filter(
      (c) => c.cmd === "plugin:sql|select" && String(c.args.query).includes("entries_fts MATCH"),
    );

  it("searches every status with prefix terms and plain-text snippets", async () => {
    const { EntriesService } = page;
    await EntriesService.create({
      id: ID,
      title: "Trip",
      rawTextCache: "We met at the cafe in 2024 to plan.",
    });
    await EntriesService.create({
      id: OTHER,
      title: "Other",
      polishedText: `<p>${"filler ".repeat(30)}<b>Cafés</b> of 2024 and more ${"words ".repeat(30)}</p>`,
    });
    await EntriesService.delete(OTHER);

    const hits = await EntriesService.search("Café 2024");
    expect(searchCalls().at(-1)?.args.values).toEqual(["café* 2024*", 100]);
    expect(hits.map((h) => h.entryId).sort()).toEqual([ID, OTHER].sort());
    const trashed = hits.find((h) => h.entryId === OTHER)!;
    expect(trashed.snippet).not.toMatch(/[<>]/);
    expect(trashed.snippet).toMatch(/^….*Cafés.*2024.*…$/);

    fake.calls.length = 0;
    expect(await EntriesService.search("?!")).toEqual([]);
    expect(searchCalls()).toEqual([]);
    expect(await EntriesService.search('cafe" OR title:x')).toEqual([]);
  });

  it("caps a search at 100 hits", async () => {
    const raw = fake.open();
    const insert = raw.prepare(
      "INSERT INTO entries (id, title, raw_text_cache) VALUES (?, 'T', 'common word')",
    );
    raw.transaction(() => {
      for (let i = 0; i < 101; i += 1) insert.run(entryId(i));
    })();
    raw.close();
    expect(await page.EntriesService.search("common")).toHaveLength(100);
  });

  it("normalises processing configurations and keeps a known one as stored", async () => {
    const { EntriesService } = page;
    const created = await EntriesService.create({
      id: ID,
      title: "T",
      processingConfig: { style_id: "nonsense" },
      createdAt: new Date(0),
    });
    expect(created.processingConfig).toEqual({ style_id: "clean-up" });
    expect(created.createdAt.getTime()).toBeGreaterThan(0);
    expect(created.createdAt.getTime() % 1000).toBe(0);

    const updated = await EntriesService.update(ID, {
      processingConfig: { style_id: "personal-journal" },
    });
    expect(updated?.processingConfig).toEqual({ style_id: "personal-journal" });
    expect((await EntriesService.update(ID, { processingConfig: null }))?.processingConfig).toEqual(
      {
        style_id: "clean-up",
      },
    );

    // Rows read back: a known style keeps the stored object as it is; null or unknown is replaced.
    const raw = fake.open();
    const store = (json: string | null) =>
      raw.prepare("UPDATE entries SET processing_config = ? WHERE id = ?").run(json, ID);
    store('{"style_id":"professional-memo","note":"kept"}');
    expect((await EntriesService.getById(ID))?.processingConfig).toEqual({
      style_id: "professional-memo",
      note: "kept",
    });
    store(null);
    expect((await EntriesService.getById(ID))?.processingConfig).toEqual({ style_id: "clean-up" });
    store('"clean-up"');
    expect((await EntriesService.getAll())[0]?.processingConfig).toEqual({ style_id: "clean-up" });
    raw.close();
  });

  it("updates, trashes, restores and toggles; unknown ids give nothing", async () => {
    const { EntriesService } = page;
    const created = await EntriesService.create({ id: ID, title: "T" });
    const renamed = await EntriesService.update(ID, { title: "Renamed", bogus: 1 } as never);
    expect(renamed?.title).toBe("Renamed");
    expect(renamed?.updatedAt.getTime()).toBeGreaterThanOrEqual(created.updatedAt.getTime());
    expect(await EntriesService.update(OTHER, { title: "x" })).toBeUndefined();
    expect(await EntriesService.getById(OTHER)).toBeUndefined();
    await expect(EntriesService.getById("not-an-id")).rejects.toThrow(
      "Invalid entry ID: not-an-id",
    );

    expect(await EntriesService.delete(ID)).toBe(true);
    expect((await EntriesService.getById(ID))?.status).toBe("deleted");
    expect(await EntriesService.restore(ID)).toBe(true);
    expect(await EntriesService.restore(OTHER)).toBe(false);
    expect((await EntriesService.toggleFavorite(ID))?.isFavorite).toBe(true);
    expect((await EntriesService.toggleFavorite(ID))?.isFavorite).toBe(false);
    expect(await EntriesService.toggleFavorite(OTHER)).toBeUndefined();
  });

  it("removes entries for good with their rows and folders", async () => {
    const { EntriesService, AudioFilesService } = page;
    for (const id of [ID, OTHER, entryId(7)]) {
      await EntriesService.create({ id, title: id });
      const file = await AudioFilesService.addAudioFile(id, {
        path: `entries/${id}/a.wav`,
        createdAt: "2026-01-01T00:00:00Z",
      });
      await AudioFilesService.addSegments(file.id, [{ start: 0, end: 1, text: "x" }]);
    }
    fake.commands.set("files_delete_entry_dir", ({ entryId }) => entryId !== OTHER);

    expect(await EntriesService.hardDelete(ID)).toBe(true);
    expect(await EntriesService.hardDelete(ID)).toBe(false);
    await EntriesService.delete(OTHER);
    await EntriesService.delete(entryId(7));
    expect(await EntriesService.emptyTrash()).toBe(2);
    expect(await EntriesService.emptyTrash()).toBe(0);

    const dirCalls = fake.calls
      .filter((c) => c.cmd === "files_delete_entry_dir")
      .map((c) => c.args.entryId);
    expect(dirCalls.sort()).toEqual([ID, OTHER, entryId(7)].sort());
    expect(await EntriesService.getAll()).toEqual([]);
    expect(
      await page.rawSelect(
        "SELECT id FROM audio_files UNION ALL SELECT id FROM transcript_segments",
      ),
    ).toEqual([]);

    const failure = vi.spyOn(console, "error").mockImplementation(() => {});
    await EntriesService.create({ id: ID, title: "again" });
    fake.commands.set("files_delete_entry_dir", () => {
      throw new Error("Failed to delete entry dir: busy");
    });
    await expect(EntriesService.hardDelete(ID)).rejects.toBe("Failed to delete entry dir: busy");
    expect(failure).toHaveBeenCalledWith(
      `[EntriesService] Failed to hard delete entry ${ID}:`,
      expect.anything(),
    );
  });

  it("lists entries newest first with whole-second durations of live takes", async () => {
    const { EntriesService, AudioFilesService } = page;
    const raw = fake.open();
    raw
      .prepare(
        "INSERT INTO entries (id, title, created_at) VALUES (?, 'old', 100), (?, 'new', 200)",
      )
      .run(ID, OTHER);
    raw.close();
    const add = (durationSec: number, isDeleted = false) =>
      AudioFilesService.addAudioFile(ID, {
        path: `entries/${ID}/${durationSec}.wav`,
        createdAt: "2026",
        durationSec,
        isDeleted,
      });
    await add(1.2);
    await add(1.3);
    await add(50, true);
    const listed = await EntriesService.getAllWithDuration();
    expect(listed.map((e) => [e.title, e.durationSeconds])).toEqual([
      ["new", 0],
      ["old", 3],
    ]);
  });
});
