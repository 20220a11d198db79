import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeNative } from "../testing/fakeNative";
import { loadPage, type Page } from "../testing/page";

const ID = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const OTHER = "1c8e6b5f-4d3e-4f2a-9b0c-2d3e4f5a6b7c";

let fake: FakeNative;
let page: Page;
let log: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  fake = new FakeNative();
  fake.install();
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  page = await loadPage();
  await page.initDatabase();
  await page.EntriesService.create({ id: ID, title: "T" });
});
afterEach(() => fake.dispose());

async function take(name: string, createdAt: string, texts: [number, string][]) {
  const { AudioFilesService } = page;
  const file = await AudioFilesService.addAudioFile(ID, {
    path: `entries/${ID}/${name}`,
    createdAt,
    durationSec: 2,
  });
  await AudioFilesService.addSegments(
    file.id,
    texts.map(([start, text]) => ({ start, end: start + 1, text })),
  );
  return file;
}

const cache = async () => (await page.EntriesService.getById(ID))?.rawTextCache;

it("reads an entry's segments in take order with their whole take row", async () => {
  const { AudioFilesService } = page;
  const second = await take("b.wav", "2026-01-02T00:00:00Z", [
    [5, "three"],
    [1, "two"],
  ]);
  const first = await take("a.wav", "2026-01-01T00:00:00Z", [[9, "one"]]);
  expect(first.path).toBe(`./entries/${ID}/a.wav`);

  const segments = await AudioFilesService.getSegmentsForEntry(ID);
  expect(segments.map((s) => s.text)).toEqual(["one", "two", "three"]);
  // Segment and take share column names; neither may overwrite the other.
  expect(segments[0]!.id).not.toBe(first.id);
  expect(segments[0]!.audioFile).toEqual(first);
  expect(segments[1]!.audioFile).toEqual(second);
  expect(await AudioFilesService.regenerateRawTextCache(ID)).toBe("one two three");

  const rows = await page.EntriesService.getByIdWithRelations(ID);
  expect(rows?.audioFiles.map((f) => f.id)).toEqual([first.id, second.id]);
  expect(rows?.rawSegments[0]).toEqual({
    id: segments[0]!.id,
    fileId: first.id,
    start: 9,
    end: 10,
    text: "one",
  });
});

it("soft-deletes a take: kept on disk and in rows, gone from the entry's text", async () => {
  const { AudioFilesService } = page;
  const only = await take("a.wav", "2026-01-01", [[0, "hello"]]);
  await AudioFilesService.regenerateRawTextCache(ID);
  expect(await cache()).toBe("hello");

  expect(await AudioFilesService.deleteAudioFile(only.id)).toBe(true);
  expect(await cache()).toBe("");
  expect(await AudioFilesService.deleteAudioFile(only.id)).toBe(true);
  expect(await AudioFilesService.deleteAudioFile("missing")).toBe(false);
  expect(await AudioFilesService.getAudioFilesForEntry(ID)).toEqual([]);
  expect((await AudioFilesService.getAudioFileById(only.id))?.isDeleted).toBe(true);
  expect(await AudioFilesService.getSegmentsForFile(only.id)).toHaveLength(1);
  expect(fake.calls.some((c) => c.cmd === "files_delete_entry_audio")).toBe(false);
});

it("removes a take physically even when its file is already gone or cannot be removed", async () => {
  const { AudioFilesService } = page;
  const gone = await take("a.wav", "2026-01-01", [
    [0, "a"],
    [1, "b"],
  ]);
  const stuck = await take("b.wav", "2026-01-02", [[0, "c"]]);
  const kept = await take("c.wav", "2026-01-03", [[0, "d"]]);

  fake.commands.set("files_delete_entry_audio", () => false);
  expect(await AudioFilesService.deleteAudioFilePhysically(gone.id)).toBe(true);
  expect(fake.calls.find((c) => c.cmd === "files_delete_entry_audio")?.args).toEqual({
    audioPath: gone.path,
  });
  expect(warn).toHaveBeenCalledWith(
    `[deleteAudioFilePhysically] File already deleted or not found: ${gone.path}`,
  );
  expect(log).toHaveBeenCalledWith(
    `[deleteAudioFilePhysically] Deleted 2 segments for file ${gone.id}`,
  );

  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  fake.commands.set("files_delete_entry_audio", () => {
    throw new Error("Permission denied (os error 13)");
  });
  expect(await AudioFilesService.deleteAudioFilePhysically(stuck.id)).toBe(true);
  expect(error).toHaveBeenCalledWith(
    `[deleteAudioFilePhysically] Failed to delete file: ${stuck.path}`,
    "Permission denied (os error 13)",
  );
  expect(log).toHaveBeenCalledWith(
    `[deleteAudioFilePhysically] New total duration for entry ${ID}: 2s`,
  );

  expect(await AudioFilesService.getAudioFileById(gone.id)).toBeUndefined();
  expect(await AudioFilesService.getSegmentsForFile(stuck.id)).toEqual([]);
  expect(await cache()).toBe("d");
  expect(await AudioFilesService.deleteAudioFilePhysically(gone.id)).toBe(false);
  expect(warn).toHaveBeenCalledWith(`[deleteAudioFilePhysically] Audio file not found: ${gone.id}`);
  expect((await AudioFilesService.getAudioFilesForEntry(ID)).map((f) => f.id)).toEqual([kept.id]);
});

it("checks paths on add and update and fails on empty writes", async () => {
  const { AudioFilesService } = page;
  await expect(
    AudioFilesService.addAudioFile(ID, { path: `entries/${OTHER}/a.wav`, createdAt: "x" }),
  ).rejects.toThrow(`Audio path does not belong to entry: ${ID}`);
  await expect(
    AudioFilesService.addAudioFile("bad", { path: "entries/bad/a.wav", createdAt: "x" }),
  ).rejects.toThrow("Invalid entry ID: bad");
  const file = await take("a.wav", "2026", []).catch(() => undefined);
  expect(file).toBeUndefined(); // an empty segment list cannot be inserted

  const added = await AudioFilesService.addAudioFile(ID, {
    path: `entries/${ID}/a.wav`,
    createdAt: "x",
  });
  expect(
    (await AudioFilesService.updateAudioFile(added.id, { path: `entries/${ID}/b.wav` }))?.path,
  ).toBe(`./entries/${ID}/b.wav`);
  await expect(
    AudioFilesService.updateAudioFile(added.id, { path: `entries/${OTHER}/b.wav` }),
  ).rejects.toThrow(`Audio path does not belong to entry: ${ID}`);
  expect(
    await AudioFilesService.updateAudioFile("missing", { path: `entries/${ID}/b.wav` }),
  ).toBeUndefined();
  expect((await AudioFilesService.updateAudioFile(added.id, { sizeBytes: 42 }))?.sizeBytes).toBe(
    42,
  );
  await expect(AudioFilesService.updateAudioFile(added.id, {})).rejects.toThrow();
  expect(await AudioFilesService.deleteSegmentsForFile(added.id)).toBe(0);
});
