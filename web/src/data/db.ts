import { drizzle, type SqliteRemoteDatabase } from "drizzle-orm/sqlite-proxy";
import { invoke } from "../bridge";
import {
  addMargletPresetIdColumn,
  ensureEntriesFtsIndex,
  NEWEST_MIGRATION_QUERY,
  pendingMigrations,
  runMigrations,
} from "./migrate";
import * as schema from "./schema";
import { seedSystemTemplates } from "./services/templateSeed";
import { proxyCallback, SqlConnection, type SqlValue } from "./sqlConnection";
import { SYSTEM_TEMPLATES } from "./systemTemplates";

export type Database = SqliteRemoteDatabase<typeof schema>;

export const DB_NOT_INITIALIZED = "Database not initialized. Call initDatabase() first.";

// One each per page; cached only once complete.
let connection: SqlConnection | undefined;
let database: Database | undefined;

/** The loaded application database: `db_url`, then the plugin's load, once per page. */
export async function getSqlConnection(): Promise<SqlConnection> {
  if (connection) return connection;
  const url = await invoke("db_url");
  const loaded = await SqlConnection.load(url);
  connection = loaded;
  return loaded;
}

/** A select past the query layer, rows as objects. */
export async function rawSelect<T = Record<string, unknown>>(
  query: string,
  values: readonly SqlValue[] = [],
): Promise<T[]> {
  const conn = await getSqlConnection();
  return conn.select<T>(query, values);
}

/**
 * True when every step below would find nothing to do: all migrations recorded, the preset column
 * and the full-text index there, every system template stored. The reads go out together, so a
 * database already set up (every start but the first) costs one round trip; a read that fails (a
 * table not there yet) only means the steps run.
 */
async function isSetUp(conn: SqlConnection): Promise<boolean> {
  const [last, objects, templateIds] = await Promise.allSettled([
    conn.select<{ created_at: unknown }>(NEWEST_MIGRATION_QUERY),
    conn.select<{ fts: number; preset: number }>(
      "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'entries_fts') AS fts, " +
        "(SELECT count(*) FROM pragma_table_info('marglets') WHERE name = 'preset_id') AS preset",
    ),
    conn.select<{ id: string }>("SELECT id FROM templates"),
  ]);
  if (last.status !== "fulfilled" || objects.status !== "fulfilled") return false;
  if (templateIds.status !== "fulfilled") return false;
  if (pendingMigrations(last.value).length > 0) return false;
  const found = objects.value[0];
  if (found?.fts !== 1 || found.preset !== 1) return false;
  const stored = new Set(templateIds.value.map((row) => row.id));
  return SYSTEM_TEMPLATES.every((template) => stored.has(template.id));
}

export async function initDatabase(): Promise<Database> {
  if (database) return database;
  const conn = await getSqlConnection();

  // A failed check only means the steps run; each step logs its own failure.
  if (await isSetUp(conn).catch(() => false)) {
    database = drizzle(proxyCallback(conn), { schema });
    return database;
  }

  try {
    await runMigrations(conn);
    console.log("Database migrations completed");
  } catch (error) {
    console.error("Migration error:", error);
  }
  try {
    await addMargletPresetIdColumn(conn);
  } catch (error) {
    console.error("Migration error (marglet preset_id):", error);
  }
  try {
    await ensureEntriesFtsIndex(conn);
  } catch (error) {
    console.error("Migration error (entries_fts):", error);
  }

  const db = drizzle(proxyCallback(conn), { schema });
  database = db;

  try {
    await seedSystemTemplates(db);
  } catch (error) {
    console.error("Template seeding error:", error);
  }
  return db;
}

export function getDb(): Database {
  if (!database) throw new Error(DB_NOT_INITIALIZED);
  return database;
}
