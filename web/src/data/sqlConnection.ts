import { invoke } from "../bridge";

/** What `execute` of the SQL plugin answers. */
export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** What `select` answers with `rowMode: "array"`: values in select-list order, no name merged. */
export interface ArrayRows {
  columns: string[];
  rows: unknown[][];
}

export type SqlValue = string | number | boolean | null | undefined | object;

/**
 * A database loaded through the SQL plugin, named by the URL that `load` answered. Values bind to
 * `$1, $2, ...` or `?` placeholders; they never become part of the SQL text.
 */
export class SqlConnection {
  constructor(readonly handle: string) {}

  execute(query: string, values: readonly SqlValue[] = []): Promise<QueryResult> {
    return invoke<QueryResult>("plugin:sql|execute", { db: this.handle, query, values });
  }

  /** Rows as objects keyed by column name (a repeated name comes back as "name:1", ...). */
  select<T = Record<string, unknown>>(
    query: string,
    values: readonly SqlValue[] = [],
  ): Promise<T[]> {
    return invoke<T[]>("plugin:sql|select", { db: this.handle, query, values });
  }

  /** Rows as arrays in column order, for the query layer. */
  selectArrays(query: string, values: readonly SqlValue[] = []): Promise<ArrayRows> {
    return invoke<ArrayRows>("plugin:sql|select", {
      db: this.handle,
      query,
      values,
      rowMode: "array",
    });
  }

  close(): Promise<boolean> {
    return invoke<boolean>("plugin:sql|close", { db: this.handle });
  }

  static async load(url: string): Promise<SqlConnection> {
    return new SqlConnection(await invoke<string>("plugin:sql|load", { db: url }));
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
