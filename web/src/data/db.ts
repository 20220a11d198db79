import { drizzle, type SqliteRemoteDatabase } from "drizzle-orm/sqlite-proxy";
import { invoke } from "../bridge";
import { addMargletPresetIdColumn, ensureEntriesFtsIndex, runMigrations } from "./migrate";
import * as schema from "./schema";
import { seedSystemTemplates } from "./services/templateSeed";
import { proxyCallback, SqlConnection, type SqlValue } from "./sqlConnection";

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

export async function initDatabase(): Promise<Database> {
  if (database) return database;
  const conn = await getSqlConnection();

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
