import { invoke, type ArrayRows, type QueryResult } from "../bridge";

export type { ArrayRows, QueryResult } from "../bridge";

export type SqlValue = string | number | boolean | null | undefined | object;

/**
 * A database loaded through the SQL plugin, named by the URL that `load` answered. Values bind to
 * `$1, $2, ...` or `?` placeholders; they never become part of the SQL text.
 */
export class SqlConnection {
  constructor(readonly handle: string) {}

  execute(query: string, values: readonly SqlValue[] = []): Promise<QueryResult> {
    return invoke("plugin:sql|execute", { db: this.handle, query, values });
  }

  /** Rows as objects keyed by column name (a repeated name comes back as "name:1", ...). */
  select<T = Record<string, unknown>>(
    query: string,
    values: readonly SqlValue[] = [],
  ): Promise<T[]> {
    // Without a row mode the plugin answers objects keyed by column name.
    return invoke("plugin:sql|select", { db: this.handle, query, values }) as Promise<T[]>;
  }

  /** Rows as arrays in column order, for the query layer. */
  selectArrays(query: string, values: readonly SqlValue[] = []): Promise<ArrayRows> {
    return invoke("plugin:sql|select", {
      db: this.handle,
      query,
      values,
      rowMode: "array",
    }) as Promise<ArrayRows>;
  }

  close(): Promise<boolean> {
    return invoke("plugin:sql|close", { db: this.handle });
  }

  static async load(url: string): Promise<SqlConnection> {
    return new SqlConnection(await invoke("plugin:sql|load", { db: url }));
  }
}

export type ProxyMethod = "run" | "all" | "values" | "get";

/**
 * The query layer's adapter: "run" executes and answers no rows; "all" and "values" answer every
 * row as the array of its values; "get" the first such array, or nothing when there is no row
 * (the query layer reads an empty array as a row of missing values).
 */
export function proxyCallback(conn: SqlConnection) {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the query layer's own callback type
  return async (sql: string, params: unknown[], method: ProxyMethod): Promise<{ rows: any }> => {
    if (method === "run") {
      await conn.execute(sql, params as SqlValue[]);
      return { rows: [] };
    }
    const { rows } = await conn.selectArrays(sql, params as SqlValue[]);
    return { rows: method === "get" ? rows[0] : rows };
  };
}
