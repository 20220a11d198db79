import { DrizzleQueryError } from "drizzle-orm";

/**
 * Awaits a query and rethrows the database's own error. The query layer wraps failures in an error
 * whose message repeats the SQL and its parameters (the user's text); callers get the plugin's
 * error unchanged instead.
 */
export async function query<T>(pending: PromiseLike<T>): Promise<T> {
  try {
    return await pending;
  } catch (error) {
    if (error instanceof DrizzleQueryError && error.cause !== undefined) throw error.cause;
    throw error;
  }
}
