import { eq, sql } from "drizzle-orm";
import { invoke } from "../../bridge";
import { getDb, type Database } from "../../data/db";
import { settings } from "../../data/schema";
import { query } from "../../data/services/queryError";
import { SETTINGS_KEYS } from "../constants";
import { API_KEY_MASK, ENCRYPTED_KEY_PREFIX } from "./secrets";

type Item = Record<string, unknown>;

const PROVIDER_LISTS: ReadonlySet<string> = new Set([
  SETTINGS_KEYS.AI_PROVIDERS,
  SETTINGS_KEYS.AUDIO_PROVIDERS,
]);

function isItem(value: unknown): value is Item {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function hasKeyList(key: string, value: unknown): value is unknown[] {
  return PROVIDER_LISTS.has(key) && Array.isArray(value);
}

function nonEmptyKey(item: unknown): string | undefined {
  return isItem(item) && typeof item.apiKey === "string" && item.apiKey !== ""
    ? item.apiKey
    : undefined;
}

function legacyType(key: string, item: unknown): unknown {
  if (key !== SETTINGS_KEYS.AUDIO_PROVIDERS || !isItem(item) || item.type !== "groq_api")
    return item;
  return { ...item, type: "openai_api" };
}

function parse(key: string, text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    // The parser's message quotes the text, which may hold a key stored in the clear.
    console.error(`Failed to parse setting value for key: ${key}`);
    return { ok: false };
  }
}

/** A list as read: keys decrypted, plus the stored text of every key that could not be (by item id). */
interface DecryptedList {
  items: unknown[];
  undecryptable: Map<string, string>;
}

async function decryptList(key: string, list: unknown[]): Promise<DecryptedList> {
  const undecryptable = new Map<string, string>();
  const items = await Promise.all(
    list.map(async (raw) => {
      const item = legacyType(key, raw);
      const apiKey = nonEmptyKey(item);
      if (apiKey === undefined || !apiKey.startsWith(ENCRYPTED_KEY_PREFIX)) return item;
      try {
        const plain = await invoke("secrets_decrypt", {
          payload: apiKey.slice(ENCRYPTED_KEY_PREFIX.length),
        });
        if (typeof plain !== "string") throw new Error("secrets_decrypt answered no text");
        return { ...(item as Item), apiKey: plain };
      } catch (error) {
        console.warn("[SettingsService] Failed to decrypt API key:", error);
        const id = (item as Item).id;
        if (typeof id === "string") undecryptable.set(id, apiKey);
        return { ...(item as Item), apiKey: "" };
      }
    }),
  );
  return { items, undecryptable };
}

async function decryptValue(key: string, value: unknown): Promise<unknown> {
  return hasKeyList(key, value) ? (await decryptList(key, value)).items : value;
}

function mask(key: string, value: unknown): unknown {
  if (!hasKeyList(key, value)) return value;
  return value.map((item) =>
    nonEmptyKey(item) === undefined ? item : { ...(item as Item), apiKey: API_KEY_MASK },
  );
}

function prepareRowRead(db: Database) {
  return db
    .select({ value: settings.value })
    .from(settings)
    .where(eq(settings.key, sql.placeholder("key")))
    .prepare();
}

// Built once per database: the start alone reads a dozen settings, each through this same query.
const rowReads = new WeakMap<Database, ReturnType<typeof prepareRowRead>>();

async function readRow(key: string): Promise<string | undefined> {
  const db = getDb();
  let read = rowReads.get(db);
  if (!read) {
    read = prepareRowRead(db);
    rowReads.set(db, read);
  }
  const rows = await query(read.all({ key }));
  return rows[0]?.value;
}

/**
 * The list to store: a masked key takes the stored key of the item with the same id (none: empty),
 * an emptied key whose stored text could not be decrypted keeps that text (a locked keychain at the
 * last read must not cost the user the key), and every other key is encrypted once.
 */
async function prepareList(key: string, list: unknown[], stored: DecryptedList | undefined) {
  const storedById = new Map<string, unknown>();
  for (const item of stored?.items ?? []) {
    if (isItem(item) && typeof item.id === "string") storedById.set(item.id, item.apiKey);
  }

  const restored = list.map((raw) => {
    const item = legacyType(key, raw);
    if (!isItem(item) || typeof item.apiKey !== "string") return item;
    const id = typeof item.id === "string" ? item.id : undefined;
    const kept = id === undefined ? undefined : stored?.undecryptable.get(id);
    if (kept !== undefined && (item.apiKey === "" || item.apiKey === API_KEY_MASK)) {
      return { ...item, apiKey: kept };
    }
    if (item.apiKey !== API_KEY_MASK) return item;
    const previous = id === undefined ? undefined : storedById.get(id);
    return { ...item, apiKey: typeof previous === "string" ? previous : "" };
  });

  return Promise.all(
    restored.map(async (item) => {
      const apiKey = nonEmptyKey(item);
      if (apiKey === undefined || apiKey.startsWith(ENCRYPTED_KEY_PREFIX)) return item;
      const sealed = await invoke("secrets_encrypt", { value: apiKey });
      return { ...(item as Item), apiKey: ENCRYPTED_KEY_PREFIX + sealed };
    }),
  );
}

/** The one reader and writer of the settings table. Holds no state; every call reads the database. */
export class SettingsService {
  /** The parsed value with API keys decrypted; null when absent or not valid JSON. */
  static async get<T = unknown>(key: string): Promise<T | null> {
    const text = await readRow(key);
    if (text === undefined) return null;
    const parsed = parse(key, text);
    if (!parsed.ok) return null;
    return (await decryptValue(key, parsed.value)) as T | null;
  }

  /** `get` with every non-empty API key replaced by the mask. */
  static async getForRenderer<T = unknown>(key: string): Promise<T | null> {
    return mask(key, await SettingsService.get(key)) as T | null;
  }

  static async set(key: string, value: unknown): Promise<void> {
    let toStore = value;
    if (hasKeyList(key, value)) {
      const text = await readRow(key);
      const parsed = text === undefined ? undefined : parse(key, text);
      const stored =
        parsed?.ok && Array.isArray(parsed.value)
          ? await decryptList(key, parsed.value)
          : undefined;
      toStore = await prepareList(key, value, stored);
    }
    const json = JSON.stringify(toStore) ?? "null";
    const now = sql`(unixepoch())`;
    await query(
      getDb()
        .insert(settings)
        .values({ key, value: json, updatedAt: now })
        .onConflictDoUpdate({ target: settings.key, set: { value: json, updatedAt: now } }),
    );
  }

  /** True when a row was removed. */
  static async delete(key: string): Promise<boolean> {
    const removed = await query(
      getDb().delete(settings).where(eq(settings.key, key)).returning({ key: settings.key }),
    );
    return removed.length > 0;
  }

  /** Every stored key with its parsed, decrypted value; rows that are not valid JSON are left out. */
  static async getAll(): Promise<Record<string, unknown>> {
    const rows = await query(
      getDb().select({ key: settings.key, value: settings.value }).from(settings),
    );
    // One row after another; fromEntries keeps a key such as "__proto__" an own property.
    const entries: [string, unknown][] = [];
    for (const row of rows) {
      const parsed = parse(row.key, row.value);
      if (!parsed.ok) continue;
      entries.push([row.key, await decryptValue(row.key, parsed.value)]);
    }
    return Object.fromEntries(entries);
  }

  static async getAllForRenderer(): Promise<Record<string, unknown>> {
    const all = await SettingsService.getAll();
    return Object.fromEntries(Object.entries(all).map(([key, value]) => [key, mask(key, value)]));
  }
}
