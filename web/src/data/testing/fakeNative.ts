// Test support: the native side as the page sees it, over real SQLite (better-sqlite3). It answers
// db_url and the SQL plugin's commands in the plugin's exact shapes, after a JSON round trip as the
// bridge does, so the page's data layer runs unchanged against it.
import BetterSqlite3 from "better-sqlite3";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

type Handler = (args: Record<string, unknown>) => unknown;

/** The plugin's object keys for repeated column names (the same rule as the native plugin). */
export function uniqueColumnNames(names: readonly string[]): string[] {
  const taken = new Set(names);
  const emitted = new Set<string>();
  return names.map((name) => {
    let key = name;
    if (emitted.has(key)) {
      for (let k = 1; ; k += 1) {
        key = `${name}:${k}`;
        if (!taken.has(key) && !emitted.has(key)) break;
      }
      taken.add(key);
    }
    emitted.add(key);
    return key;
  });
}

function bindable(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value === "object") return JSON.stringify(value);
  return value;
}

// `$N` placeholders bind by number, `?` by position, as in the plugin.
function bindArgs(query: string, values: unknown[]): unknown[] {
  const bound = values.map(bindable);
  if (!/\$\d+/.test(query)) return bound;
  return [Object.fromEntries(bound.map((v, i) => [String(i + 1), v]))];
}

export class FakeNative {
  readonly dir: string;
  readonly dbPath: string;
  readonly url: string;
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  /** Other native commands, or replacements of the built-in ones: name -> answer (a throw rejects). */
  readonly commands = new Map<string, Handler>();
  private db: BetterSqlite3.Database | undefined;
  private refusals = 0;

  constructor(dir = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-web-db-"))) {
    this.dir = dir;
    this.dbPath = path.join(dir, "database", "app.db");
    this.url = `sqlite:${this.dbPath}`;
    this.commands.set("files_delete_entry_dir", () => true);
    this.commands.set("files_delete_entry_audio", () => true);
  }

  /** Keys sealed as the native secrets commands would, reversibly enough for a test. */
  sealSecrets(): this {
    this.commands.set("secrets_encrypt", ({ value }) =>
      Buffer.from(String(value)).toString("base64"),
    );
    this.commands.set("secrets_decrypt", ({ payload }) =>
      Buffer.from(String(payload), "base64").toString(),
    );
    return this;
  }

  install(): void {
    window.__MARGLETS_IPC__ = {
      invoke: (cmd, args) => this.invoke(cmd, (args ?? {}) as Record<string, unknown>),
      listen: async () => async () => {},
      media: null,
    };
  }

  /** A connection of the test's own, for looking at the file behind the page's back. */
  open(): BetterSqlite3.Database {
    fs.mkdirSync(path.dirname(this.dbPath), { recursive: true });
    const db = new BetterSqlite3(this.dbPath);
    db.pragma("foreign_keys = ON");
    return db;
  }

  /**
   * Makes SQLite itself refuse the writes to a table that match a condition (in trigger terms, NEW
   * or OLD), as a full or failing disk would: "disk I/O error".
   */
  refuseWrites(table: string, event: "INSERT" | "UPDATE" | "DELETE", when: string): void {
    const db = this.open();
    this.refusals += 1;
    db.exec(
      `CREATE TRIGGER refuse_${this.refusals} BEFORE ${event} ON ${table} WHEN ${when}
       BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END`,
    );
    db.close();
  }

  close(): void {
    this.db?.close();
    this.db = undefined;
  }

  dispose(): void {
    this.close();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  async invoke(cmd: string, rawArgs: Record<string, unknown>): Promise<unknown> {
    const args = JSON.parse(JSON.stringify(rawArgs)) as Record<string, unknown>;
    this.calls.push({ cmd, args });
    let answer: unknown;
    try {
      answer = this.answer(cmd, args);
    } catch (error) {
      // Native rejections are plain texts.
      throw error instanceof Error ? error.message : String(error);
    }
    return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
  }

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    const handler = this.commands.get(cmd);
    if (handler) return handler(args);
    switch (cmd) {
      case "db_url":
        fs.mkdirSync(path.dirname(this.dbPath), { recursive: true });
        return this.url;
      case "plugin:sql|load":
        if (args.db !== this.url) {
          throw new Error(
            `Refusing to load database ${String(args.db)}: only the application database (${this.url}) may be loaded`,
          );
        }
        if (!this.db) {
          this.db = new BetterSqlite3(this.dbPath);
          this.db.pragma("foreign_keys = ON");
        }
        return this.url;
      case "plugin:sql|execute":
        return this.sql(args, (db, stmt, params) => {
          const counters = db.prepare(
            "SELECT total_changes() AS total, changes() AS c, last_insert_rowid() AS id",
          );
          const before = (counters.get() as { total: number }).total;
          if (stmt.reader) stmt.all(...params);
          else stmt.run(...params);
          const after = counters.get() as { total: number; c: number; id: number };
          return { rowsAffected: after.total === before ? 0 : after.c, lastInsertId: after.id };
        });
      case "plugin:sql|select":
        return this.sql(args, (_db, stmt, params) => {
          if (!stmt.reader) {
            stmt.run(...params);
            return args.rowMode === "array" ? { columns: [], rows: [] } : [];
          }
          const columns = stmt.columns().map((c) => c.name);
          const rows = stmt.raw(true).all(...params) as unknown[][];
          if (args.rowMode === "array") return { columns, rows };
          const keys = uniqueColumnNames(columns);
          return rows.map((row) => Object.fromEntries(keys.map((key, i) => [key, row[i]])));
        });
      case "plugin:sql|close":
        this.close();
        return true;
      default:
        throw new Error(`Command ${cmd} not found`);
    }
  }

  private sql(
    args: Record<string, unknown>,
    run: (db: BetterSqlite3.Database, stmt: BetterSqlite3.Statement, params: unknown[]) => unknown,
  ): unknown {
    if (!this.db || args.db !== this.url) throw new Error(`database ${String(args.db)} not loaded`);
    const query = String(args.query);
    const values = (args.values ?? []) as unknown[];
    try {
      const stmt = this.db.prepare(query);
      return run(this.db, stmt, bindArgs(query, values));
    } catch (error) {
      throw new Error(`error returned from database: ${(error as Error).message}`, {
        cause: error,
      });
    }
  }
}
