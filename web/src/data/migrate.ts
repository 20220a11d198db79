import { MIGRATION_JOURNAL } from "./migrations/journal";
import type { SqlConnection } from "./sqlConnection";

/** The runner's bookkeeping table, named as the query builder's migration tool names it. */
export const MIGRATIONS_TABLE = "__drizzle_migrations";

const STATEMENT_BREAKPOINT = "--> statement-breakpoint";

interface JournalEntry {
  tag: string;
  when: number;
}

// Built in by path, e.g. "./migrations/0000_young_millenium_guard.sql".
const MIGRATION_FILES = import.meta.glob<string>("./migrations/*.sql", {
  query: "?raw",
  import: "default",
  eager: true,
});

function migrationSql(tag: string): string | undefined {
  const suffix = `/${tag}.sql`;
  const key = Object.keys(MIGRATION_FILES).find((path) => path.endsWith(suffix));
  return key === undefined ? undefined : MIGRATION_FILES[key];
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The newest migration recorded, as `pendingMigrations` reads it. */
export const NEWEST_MIGRATION_QUERY = `SELECT created_at FROM ${MIGRATIONS_TABLE} ORDER BY created_at DESC LIMIT 1`;

/** The journal entries newer than the newest one recorded (`newest`: the rows of its query); all when none is. */
export function pendingMigrations(
  newest: readonly { created_at?: unknown }[],
  entries: readonly JournalEntry[] = MIGRATION_JOURNAL.entries,
): JournalEntry[] {
  const when = newest[0] === undefined ? undefined : Number(newest[0].created_at);
  return entries.filter((entry) => !(when !== undefined && when >= entry.when));
}

/** Applies every journal entry newer than the newest one recorded. No transaction: each statement is idempotent. */
export async function runMigrations(
  conn: SqlConnection,
  entries: readonly JournalEntry[] = MIGRATION_JOURNAL.entries,
): Promise<void> {
  await conn.execute(
    `CREATE TABLE IF NOT EXISTS ${MIGRATIONS_TABLE} (\n  id SERIAL PRIMARY KEY,\n  hash text NOT NULL,\n  created_at numeric\n)`,
  );
  for (const entry of pendingMigrations(await conn.select(NEWEST_MIGRATION_QUERY), entries)) {
    const sql = migrationSql(entry.tag);
    if (sql === undefined) throw new Error(`Missing bundled migration file: ${entry.tag}.sql`);
    for (const piece of sql.split(STATEMENT_BREAKPOINT)) {
      if (piece.trim() !== "") await conn.execute(piece);
    }
    const hash = await sha256Hex(sql);
    await conn.execute(`INSERT INTO ${MIGRATIONS_TABLE} (hash, created_at) VALUES ($1, $2)`, [
      hash,
      entry.when,
    ]);
  }
}

/** Brings a `marglets` table from before the preset column up to date. */
export async function addMargletPresetIdColumn(conn: SqlConnection): Promise<void> {
  const columns = await conn.select<{ name: string }>("PRAGMA table_info(marglets)");
  if (columns.length === 0 || columns.some((c) => c.name === "preset_id")) return;
  console.log("marglets.preset_id column absent, running migration...");
  await conn.execute("ALTER TABLE marglets ADD COLUMN preset_id TEXT");
}

export const ENTRIES_FTS_STATEMENTS = [
  `CREATE VIRTUAL TABLE entries_fts USING fts5(
  entry_id UNINDEXED,
  raw_text_cache,
  polished_text,
  tokenize = 'unicode61 remove_diacritics 2'
)`,
  `CREATE TRIGGER entries_fts_ai AFTER INSERT ON entries BEGIN
  INSERT INTO entries_fts (entry_id, raw_text_cache, polished_text)
  VALUES (new.id, new.raw_text_cache, COALESCE(new.polished_text, ''));
END`,
  `CREATE TRIGGER entries_fts_ad AFTER DELETE ON entries BEGIN
  DELETE FROM entries_fts WHERE entry_id = old.id;
END`,
  `CREATE TRIGGER entries_fts_au AFTER UPDATE ON entries BEGIN
  DELETE FROM entries_fts WHERE entry_id = old.id;
  INSERT INTO entries_fts (entry_id, raw_text_cache, polished_text)
  VALUES (new.id, new.raw_text_cache, COALESCE(new.polished_text, ''));
END`,
  `INSERT INTO entries_fts (entry_id, raw_text_cache, polished_text)
SELECT id, raw_text_cache, COALESCE(polished_text, '') FROM entries`,
] as const;

/** Creates the full-text index, its triggers and its rows when the index table is absent. */
export async function ensureEntriesFtsIndex(conn: SqlConnection): Promise<void> {
  const found = await conn.select(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'entries_fts'",
  );
  if (found.length > 0) return;
  console.log("entries_fts full-text index absent, running migration...");
  for (const statement of ENTRIES_FTS_STATEMENTS) await conn.execute(statement);
  console.log("Migration complete: entries_fts created and backfilled");
}
