import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "./testing/fakeNative";
import { loadPage, type Page } from "./testing/page";

const MIGRATION_FILE = path.join(__dirname, "migrations", "0000_young_millenium_guard.sql");
const MIGRATION_WHEN = 1777477490603;
const TABLES = [
  "audio_files",
  "entries",
  "marglets",
  "settings",
  "templates",
  "transcript_segments",
];
const ENTRY_A = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const ENTRY_B = "1c8e6b5f-4d3e-4f2a-9b0c-2d3e4f5a6b7c";

let fake: FakeNative;
let page: Page;
let log: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  fake = new FakeNative();
  fake.install();
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  page = await loadPage();
});

afterEach(() => fake.dispose());

function logged(): string[] {
  return log.mock.calls.map((call: unknown[]) => call.map(String).join(" "));
}

function schemaObjects(db = fake.open()) {
  const rows = db
    .prepare(
      "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name",
    )
    .all() as { type: string; name: string }[];
  db.close();
  return rows.map((r) => `${r.type} ${r.name}`);
}

/** Starts the page anew over the same file, as a second launch does. */
async function restart(): Promise<void> {
  fake.close();
  fake.calls.length = 0;
  log.mockClear();
  page = await loadPage();
  await page.initDatabase();
}

describe("initDatabase", () => {
  it("creates everything on a first start and changes nothing on the second", async () => {
    expect(() => page.getDb()).toThrow("Database not initialized. Call initDatabase() first.");
    expect(fs.existsSync(fake.dbPath)).toBe(false);

    const db = await page.initDatabase();
    expect(await page.initDatabase()).toBe(db);
    expect(page.getDb()).toBe(db);
    expect(fake.calls.slice(0, 2)).toEqual([
      { cmd: "db_url", args: {} },
      { cmd: "plugin:sql|load", args: { db: fake.url } },
    ]);

    const objects = schemaObjects();
    for (const table of TABLES) expect(objects).toContain(`table ${table}`);
    expect(objects).toContain("table __drizzle_migrations");
    expect(objects).toContain("table entries_fts");
    for (const trigger of ["entries_fts_ai", "entries_fts_ad", "entries_fts_au"]) {
      expect(objects).toContain(`trigger ${trigger}`);
    }

    const raw = fake.open();
    const bookkeeping = raw.prepare("SELECT hash, created_at FROM __drizzle_migrations").all();
    const sqlText = fs.readFileSync(MIGRATION_FILE, "utf8");
    expect(bookkeeping).toEqual([
      {
        hash: createHash("sha256").update(sqlText, "utf8").digest("hex"),
        created_at: MIGRATION_WHEN,
      },
    ]);
    const columns = raw.prepare("PRAGMA table_info(marglets)").all() as { name: string }[];
    expect(columns.map((c) => c.name)).toContain("preset_id");
    expect(raw.prepare("SELECT count(*) AS n FROM templates WHERE is_system = 1").get()).toEqual({
      n: 7,
    });
    raw.close();
    expect(logged()).toEqual(
      expect.arrayContaining([
        "Database migrations completed",
        "entries_fts full-text index absent, running migration...",
        "Migration complete: entries_fts created and backfilled",
        "Seeded system template: Universal Summary",
      ]),
    );

    const before = schemaObjects();
    await restart();
    expect(schemaObjects()).toEqual(before);
    // A database already set up is only read, in one round: nothing is written.
    expect(fake.calls.filter((c) => c.cmd === "plugin:sql|execute")).toEqual([]);
    expect(fake.calls.filter((c) => c.cmd === "plugin:sql|select")).toHaveLength(3);
    const again = fake.open();
    expect(again.prepare("SELECT count(*) AS n FROM __drizzle_migrations").get()).toEqual({ n: 1 });
    expect(again.prepare("SELECT count(*) AS n FROM templates").get()).toEqual({ n: 7 });
    again.close();
    expect(logged()).not.toContain("Seeded system template: Universal Summary");
  });

  it("runs the steps again when a set-up database misses a system template or its index", async () => {
    await page.initDatabase();
    const raw = fake.open();
    raw.exec("DELETE FROM templates WHERE id = 'core_meeting'");
    raw.close();
    await restart();
    expect(logged()).toContain("Seeded system template: Meeting Notes");

    const again = fake.open();
    again.exec(
      "DROP TRIGGER entries_fts_ai; DROP TRIGGER entries_fts_ad; DROP TRIGGER entries_fts_au; DROP TABLE entries_fts",
    );
    again.close();
    await restart();
    expect(logged()).toContain("Migration complete: entries_fts created and backfilled");
    expect(schemaObjects()).toContain("table entries_fts");
  });

  it("brings an old database up: the preset column and a filled index", async () => {
    const old = fake.open();
    const sqlText = fs.readFileSync(MIGRATION_FILE, "utf8").replace(/\n\t`preset_id` text,/, "");
    for (const piece of sqlText.split("--> statement-breakpoint")) old.exec(piece);
    old.exec(
      "CREATE TABLE __drizzle_migrations (id SERIAL PRIMARY KEY, hash text NOT NULL, created_at numeric)",
    );
    old
      .prepare("INSERT INTO __drizzle_migrations (hash, created_at) VALUES ('x', ?)")
      .run(MIGRATION_WHEN);
    old
      .prepare("INSERT INTO entries (id, title, raw_text_cache, polished_text) VALUES (?, ?, ?, ?)")
      .run(ENTRY_A, "A", "spoken words about gardening", null);
    old
      .prepare("INSERT INTO entries (id, title, raw_text_cache, polished_text) VALUES (?, ?, ?, ?)")
      .run(ENTRY_B, "B", "raw", "<p>polished <b>harvest</b> notes</p>");
    old.exec(
      "INSERT INTO templates (id, label, context, sections) VALUES ('t1', 'T', 'c', '[]');" +
        `INSERT INTO marglets (id, entry_id, template_id, template_label, template_icon) VALUES ('m1', '${ENTRY_A}', 't1', 'T', 'FileText')`,
    );
    old.close();

    await page.initDatabase();

    const raw = fake.open();
    expect(raw.prepare("SELECT id, preset_id FROM marglets").all()).toEqual([
      { id: "m1", preset_id: null },
    ]);
    expect(
      raw
        .prepare(
          "SELECT entry_id, raw_text_cache, polished_text FROM entries_fts ORDER BY entry_id",
        )
        .all(),
    ).toEqual([
      { entry_id: ENTRY_A, raw_text_cache: "spoken words about gardening", polished_text: "" },
      {
        entry_id: ENTRY_B,
        raw_text_cache: "raw",
        polished_text: "<p>polished <b>harvest</b> notes</p>",
      },
    ]);
    raw.close();
    expect(logged()).toContain("marglets.preset_id column absent, running migration...");
    expect(await page.EntriesService.search("harv")).toEqual([
      { entryId: ENTRY_B, snippet: "polished harvest notes" },
    ]);
  });

  it("fails when the database cannot be reached, and logs a failed step but goes on", async () => {
    const denied = "Failed to create database dir: Permission denied (os error 13)";
    fake.commands.set("db_url", () => {
      throw new Error(denied);
    });
    await expect(page.initDatabase()).rejects.toBe(denied);
    expect(() => page.getDb()).toThrow("Database not initialized. Call initDatabase() first.");
    fake.commands.delete("db_url");

    const conn = await page.getSqlConnection();
    await expect(page.runMigrations(conn, [{ tag: "0001_not_built_in", when: 1 }])).rejects.toThrow(
      "Missing bundled migration file: 0001_not_built_in.sql",
    );
    const raw = fake.open();
    expect(raw.prepare("SELECT count(*) AS n FROM __drizzle_migrations").get()).toEqual({ n: 0 });
    raw.close();
  });
});

describe("the schema at work", () => {
  beforeEach(async () => {
    await page.initDatabase();
  });

  it("keeps exactly one index row per entry, with its current texts", async () => {
    const { EntriesService } = page;
    await EntriesService.create({ id: ENTRY_A, title: "First", rawTextCache: "alpha words" });
    await EntriesService.update(ENTRY_A, { title: "Renamed" });
    await EntriesService.update(ENTRY_A, { polishedText: "<p>beta</p>" });
    const raw = fake.open();
    const indexRows = () =>
      raw
        .prepare("SELECT raw_text_cache, polished_text FROM entries_fts WHERE entry_id = ?")
        .all(ENTRY_A);
    expect(indexRows()).toEqual([{ raw_text_cache: "alpha words", polished_text: "<p>beta</p>" }]);
    expect(await EntriesService.search("beta")).toHaveLength(1);
    await EntriesService.update(ENTRY_A, { polishedText: null });
    expect(indexRows()).toEqual([{ raw_text_cache: "alpha words", polished_text: "" }]);
    expect(await EntriesService.search("beta")).toEqual([]);
    raw.prepare("DELETE FROM entries WHERE id = ?").run(ENTRY_A);
    expect(indexRows()).toEqual([]);
    raw.close();
  });

  it("cascades deletes to takes, segments and marglets, and refuses orphans", async () => {
    const { EntriesService, AudioFilesService, MargletsService } = page;
    await EntriesService.create({ id: ENTRY_A, title: "A" });
    const file = await AudioFilesService.addAudioFile(ENTRY_A, {
      path: `entries/${ENTRY_A}/a.wav`,
      createdAt: "2026-01-01T00:00:00.000Z",
    });
    await AudioFilesService.addSegments(file.id, [{ start: 0, end: 1, text: "hi" }]);
    await MargletsService.create({
      id: "m1",
      entryId: ENTRY_A,
      templateId: "core_summary",
      templateLabel: "Universal Summary",
      templateIcon: "FileText",
      status: "done",
      result: "",
    });
    const conn = await page.getSqlConnection();
    await conn.execute("DELETE FROM entries WHERE id = $1", [ENTRY_A]);
    const count = async (table: string) =>
      (await page.rawSelect<{ n: number }>(`SELECT count(*) AS n FROM ${table}`))[0]!.n;
    expect([
      await count("audio_files"),
      await count("transcript_segments"),
      await count("marglets"),
    ]).toEqual([0, 0, 0]);

    await expect(
      AudioFilesService.addAudioFile(ENTRY_B, { path: `entries/${ENTRY_B}/b.wav`, createdAt: "x" }),
    ).rejects.toMatch(/FOREIGN KEY constraint failed/);
  });

  it("answers a missing row of a single-row read as nothing", async () => {
    const { entries } = await import("./schema");
    const { eq } = await import("drizzle-orm");
    expect(
      await page.getDb().select().from(entries).where(eq(entries.id, ENTRY_A)).get(),
    ).toBeUndefined();
  });
});
