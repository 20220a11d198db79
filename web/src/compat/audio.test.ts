import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { installEntryFileCommands } from "../data/testing/entryFiles";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage, type Page } from "../data/testing/page";

const ID = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const TAKE_NAME = /^chunk_\d{13}_[0-9a-f]{8}\.wav$/;

let fake: FakeNative;
let page: Page;
let audio: import("./audio").AudioApi;

function tempFile(name: string, bytes = 10): string {
  const file = path.join(fake.dir, name);
  fs.writeFileSync(file, Buffer.alloc(bytes, 1));
  return file;
}

beforeAll(async () => {
  fake = new FakeNative();
  fake.install();
  installEntryFileCommands(fake);
  vi.spyOn(console, "log").mockImplementation(() => {});
  page = await loadPage();
  await page.initDatabase();
  await page.EntriesService.create({ id: ID, title: "T" });
  audio = (await import("./audio")).createAudioApi();
});
afterAll(() => fake.dispose());

// The entry-folder commands issued since `start`, past the database's own.
const commandsSince = (start: number) =>
  fake.calls
    .slice(start)
    .map((c) => c.cmd)
    .filter((cmd) => !cmd.startsWith("plugin:sql|"));

describe("stageRecording", () => {
  it.each([
    [NaN, 0],
    [Infinity, 0],
    [-3, 0],
    [2.5, 2.5],
  ])("records a take of %s seconds as %s", async (given, recorded) => {
    const start = fake.calls.length;
    const staged = await audio.stageRecording(ID, tempFile("marglets-recording-a.wav", 44), given);

    expect(fs.existsSync(staged.filePath)).toBe(true);
    expect(path.basename(staged.filePath)).toMatch(TAKE_NAME);
    const row = await page.AudioFilesService.getAudioFileById(staged.fileId);
    expect(row).toMatchObject({
      entryId: ID,
      path: `./entries/${ID}/${path.basename(staged.filePath)}`,
      durationSec: recorded,
      sizeBytes: 44,
      isDeleted: false,
    });
    expect(new Date(row!.createdAt).toISOString()).toBe(row!.createdAt);
    expect(commandsSince(start)).toEqual([
      "files_list_entry_wav_files",
      "files_move_temp_into_entry",
      "files_stat_entry_audio",
    ]);
  });

  it("refuses a bad entry id before touching anything", async () => {
    const start = fake.calls.length;
    await expect(audio.stageRecording("../x", "/tmp/t.wav", 1)).rejects.toThrow(
      "Invalid entry ID: ../x",
    );
    expect(commandsSince(start)).toEqual([]);
  });
});

describe("importFile", () => {
  it.each([
    ["Talk.MP3", ID, { success: true }, ".mp3"],
    ["notes.txt", ID, { success: false, error: "Unsupported format: .txt" }, null],
    ["README", ID, { success: false, error: "Unsupported format: " }, null],
    ["my.dir/README", ID, { success: false, error: "Unsupported format: " }, null],
    ["a.wav", "not-a-uuid", { success: false, error: "Invalid entry ID: not-a-uuid" }, null],
  ])("%s into %s", async (name, entryId, expected, extension) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fs.mkdirSync(path.join(fake.dir, "outside", path.dirname(name)), { recursive: true });
    const source = tempFile(path.join("outside", name), 7);
    const start = fake.calls.length;

    const result = await audio.importFile(entryId, source);
    expect(result).toMatchObject(expected);
    if (!result.success) {
      expect(commandsSince(start)).toEqual([]);
      // Only a thrown failure is logged; a refused format is an answer.
      expect(error).toHaveBeenCalledTimes(entryId === ID ? 0 : 1);
      return;
    }
    expect(path.basename(result.filePath)).toMatch(
      new RegExp(`^chunk_\\d{13}_[0-9a-f]{8}\\${extension}$`),
    );
    expect(result).toMatchObject({ durationSec: 0, sizeBytes: 7 });
    expect(fs.readFileSync(result.filePath)).toEqual(fs.readFileSync(source));
    expect(await page.AudioFilesService.getAudioFileById(result.fileId)).toMatchObject({
      path: `./entries/${ID}/${path.basename(result.filePath)}`,
      sizeBytes: 7,
      durationSec: 0,
    });
  });

  it("answers the plain native failure as Import failed and records nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const before = await page.AudioFilesService.getAudioFilesForEntry(ID);
    const result = await audio.importFile(ID, path.join(fake.dir, "missing.wav"));
    expect(result).toEqual({ success: false, error: "Import failed" });
    expect(error).toHaveBeenCalledWith(
      "Error importing audio file:",
      expect.stringContaining("ENOENT"),
    );
    expect(await page.AudioFilesService.getAudioFilesForEntry(ID)).toEqual(before);
  });
});

describe("resolveFileUrl", () => {
  async function row(filePath: string): Promise<string> {
    const id = crypto.randomUUID();
    const db = fake.open();
    db.prepare(
      "INSERT INTO audio_files (id, entry_id, path, created_at) VALUES (?, ?, ?, '2026-01-01')",
    ).run(id, ID, filePath);
    db.close();
    return id;
  }

  it("encodes each segment of the take's path", async () => {
    const id = await row(`./entries/${ID}/my take #1.wav`);
    const expected = `entries/${ID}/my%20take%20%231.wav`;
    expect(await audio.resolveFileUrl(id)).toBe(`marglets-audio://audio/${expected}`);

    // Where the media player cannot load the scheme, the loopback listener serves it.
    window.__MARGLETS_IPC__!.media = { origin: "http://127.0.0.1:4321", token: "t0k" };
    try {
      expect(await audio.resolveFileUrl(id)).toBe(`http://127.0.0.1:4321/t0k/${expected}`);
    } finally {
      window.__MARGLETS_IPC__!.media = null;
    }
  });

  it("gives null for an unknown take and refuses a path outside its entry", async () => {
    expect(await audio.resolveFileUrl("nope")).toBeNull();
    const other = "1c8e6b5f-4d3e-4f2a-9b0c-2d3e4f5a6b7c";
    for (const bad of [`./entries/${other}/a.wav`, "./entries/../../secret.wav", "/etc/passwd"]) {
      await expect(audio.resolveFileUrl(await row(bad))).rejects.toThrow();
    }
  });
});
