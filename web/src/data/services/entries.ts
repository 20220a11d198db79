import { desc, eq, inArray } from "drizzle-orm";
import { normalizeProcessingConfig, type ProcessingConfig } from "../processing";
import { invoke } from "../../bridge";
import { getDb, rawSelect } from "../db";
import { audioFiles, entries, transcriptSegments } from "../schema";
import { AudioFilesService, type AudioFile } from "./audioFiles";
import { assertValidEntryId } from "./paths";
import { query } from "./queryError";

export { DEFAULT_ENTRY_TITLE, isDefaultEntryTitle } from "./titles";

export type EntryStatus = "done" | "processing" | "error" | "deleted";

type EntryRow = typeof entries.$inferSelect;

export interface Entry extends Omit<EntryRow, "status" | "processingConfig"> {
  status: EntryStatus;
  processingConfig: ProcessingConfig;
}

export type NewEntry = Omit<typeof entries.$inferInsert, "status" | "processingConfig"> & {
  status?: EntryStatus;
  processingConfig?: ProcessingConfig | null;
};

export type EntryPatch = Partial<NewEntry>;

export interface EntryWithDuration extends Entry {
  durationSeconds: number;
}

export interface RawSegment {
  id: string;
  fileId: string;
  start: number;
  end: number;
  text: string;
}

export interface EntryWithRelations extends Entry {
  audioFiles: AudioFile[];
  rawSegments: RawSegment[];
}

export interface EntrySearchHit {
  entryId: string;
  snippet: string;
}

export const AUTO_TITLE_MAX_CHARS = 16_000;
export const AUTO_TITLE_MIN_CHARS = 100;
export const SEARCH_LIMIT = 100;

export function stripHtml(text: string): string {
  return text
    .replace(/<[^>]+>/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export function toTitleSourceText(html: string): string {
  return stripHtml(html).slice(0, AUTO_TITLE_MAX_CHARS).trim();
}

/**
 * Every run of letters and digits as a prefix term ("café* 2024*"); null when there is none. Only
 * such runs reach the index, so no input can form an operator or a column filter.
 */
export function buildFtsMatchQuery(text: string): string | null {
  const runs = text.toLowerCase().match(/[\p{L}\p{N}]+/gu);
  if (!runs) return null;
  return runs.map((run) => `${run}*`).join(" ");
}

const SEARCH_SQL =
  "SELECT entry_id, snippet(entries_fts, -1, '', '', '…', 12) AS snippet FROM entries_fts WHERE entries_fts MATCH $1 ORDER BY rank LIMIT $2";

/** The stored configuration unless it names no known style. */
function normalizeEntry(row: EntryRow): Entry {
  const stored = row.processingConfig as unknown;
  const normalized = normalizeProcessingConfig(stored);
  const keep =
    typeof stored === "object" &&
    stored !== null &&
    (stored as { style_id?: unknown }).style_id === normalized.style_id;
  return {
    ...row,
    status: row.status as EntryStatus,
    processingConfig: keep ? (stored as ProcessingConfig) : normalized,
  };
}

async function deleteEntryDir(id: string): Promise<void> {
  const deleted = await invoke("files_delete_entry_dir", { entryId: id });
  if (deleted === true) console.log(`[EntriesService] Deleted entry directory: ${id}`);
}

export class EntriesService {
  static async getAll(): Promise<Entry[]> {
    const rows = await query(getDb().select().from(entries).orderBy(desc(entries.createdAt)));
    return rows.map(normalizeEntry);
  }

  /**
   * Each entry with the rounded total of its live takes. The totals come from one grouped read:
   * the same sums as `calculateTotalDuration` per entry, without scanning every take once per entry.
   */
  static async getAllWithDuration(): Promise<EntryWithDuration[]> {
    const [all, totals] = await Promise.all([
      EntriesService.getAll(),
      AudioFilesService.totalDurationsByEntry(),
    ]);
    return all.map((entry) => ({
      ...entry,
      durationSeconds: Math.round(totals.get(entry.id) ?? 0),
    }));
  }

  static async search(text: string): Promise<EntrySearchHit[]> {
    const match = buildFtsMatchQuery(text);
    if (match === null) return [];
    const rows = await rawSelect<{ entry_id: string; snippet: string | null }>(SEARCH_SQL, [
      match,
      SEARCH_LIMIT,
    ]);
    return rows.map((row) => ({ entryId: row.entry_id, snippet: stripHtml(row.snippet ?? "") }));
  }

  static async getById(id: string): Promise<Entry | undefined> {
    assertValidEntryId(id);
    const rows = await query(getDb().select().from(entries).where(eq(entries.id, id)).limit(1));
    return rows[0] ? normalizeEntry(rows[0]) : undefined;
  }

  static async create(data: NewEntry): Promise<Entry> {
    assertValidEntryId(data.id);
    const now = new Date();
    const rows = await query(
      getDb()
        .insert(entries)
        .values({
          ...data,
          processingConfig: normalizeProcessingConfig(data.processingConfig),
          createdAt: now,
          updatedAt: now,
        })
        .returning(),
    );
    return normalizeEntry(rows[0]!);
  }

  static async update(id: string, patch: EntryPatch): Promise<Entry | undefined> {
    assertValidEntryId(id);
    const set: EntryPatch = { ...patch, updatedAt: new Date() };
    if (Object.prototype.hasOwnProperty.call(patch, "processingConfig")) {
      set.processingConfig = normalizeProcessingConfig(patch.processingConfig);
    }
    const rows = await query(
      getDb().update(entries).set(set).where(eq(entries.id, id)).returning(),
    );
    return rows[0] ? normalizeEntry(rows[0]) : undefined;
  }

  /** Moves the entry to the trash. */
  static async delete(id: string): Promise<boolean> {
    return EntriesService.setStatus(id, "deleted");
  }

  static async restore(id: string): Promise<boolean> {
    return EntriesService.setStatus(id, "done");
  }

  private static async setStatus(id: string, status: EntryStatus): Promise<boolean> {
    const rows = await query(
      getDb()
        .update(entries)
        .set({ status, updatedAt: new Date() })
        .where(eq(entries.id, id))
        .returning({ id: entries.id }),
    );
    return rows.length > 0;
  }

  static async hardDelete(id: string): Promise<boolean> {
    try {
      assertValidEntryId(id);
      const gone = await query(
        getDb().delete(entries).where(eq(entries.id, id)).returning({ id: entries.id }),
      );
      if (gone.length === 0) return false;
      await EntriesService.cleanupOrphanedEntryData([id]);
      await deleteEntryDir(id);
      return true;
    } catch (error) {
      console.error(`[EntriesService] Failed to hard delete entry ${id}:`, error);
      throw error;
    }
  }

  static async emptyTrash(): Promise<number> {
    try {
      const gone = await query(
        getDb().delete(entries).where(eq(entries.status, "deleted")).returning({ id: entries.id }),
      );
      const ids = gone.map((row) => row.id);
      await EntriesService.cleanupOrphanedEntryData(ids);
      await Promise.all(ids.map(deleteEntryDir));
      return ids.length;
    } catch (error) {
      console.error("[EntriesService] Failed to empty trash:", error);
      throw error;
    }
  }

  static async toggleFavorite(id: string): Promise<Entry | undefined> {
    const entry = await EntriesService.getById(id);
    if (!entry) return undefined;
    return EntriesService.update(id, { isFavorite: !entry.isFavorite });
  }

  static async getByIdWithRelations(id: string): Promise<EntryWithRelations | undefined> {
    const entry = await EntriesService.getById(id);
    if (!entry) return undefined;
    return withRelations(entry);
  }

  static async getAllWithRelations(): Promise<EntryWithRelations[]> {
    const all = await EntriesService.getAll();
    return Promise.all(all.map(withRelations));
  }

  /** Repeats in code what the foreign-key cascades already did for entry rows that are gone. */
  static async cleanupOrphanedEntryData(entryIds: string[]): Promise<void> {
    if (entryIds.length === 0) return;
    const db = getDb();
    const files = await query(
      db
        .select({ id: audioFiles.id })
        .from(audioFiles)
        .where(inArray(audioFiles.entryId, entryIds)),
    );
    const fileIds = files.map((file) => file.id);
    if (fileIds.length > 0) {
      await query(db.delete(transcriptSegments).where(inArray(transcriptSegments.fileId, fileIds)));
    }
    await query(db.delete(audioFiles).where(inArray(audioFiles.entryId, entryIds)));
  }
}

async function withRelations(entry: Entry): Promise<EntryWithRelations> {
  const [files, segments] = await Promise.all([
    AudioFilesService.getAudioFilesForEntry(entry.id),
    AudioFilesService.getSegmentsForEntry(entry.id),
  ]);
  return {
    ...entry,
    audioFiles: files,
    rawSegments: segments.map(({ id, fileId, start, end, text }) => ({
      id,
      fileId,
      start,
      end,
      text,
    })),
  };
}
