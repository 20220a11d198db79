import { and, asc, eq, sql } from "drizzle-orm";
import { invoke } from "../../bridge";
import { getDb } from "../db";
import { audioFiles, entries, transcriptSegments } from "../schema";
import { assertValidEntryId, normalizeEntryAudioPath } from "./paths";
import { query } from "./queryError";

export type AudioFile = typeof audioFiles.$inferSelect;
export type TranscriptSegment = typeof transcriptSegments.$inferSelect;
export type AudioFileFields = Omit<typeof audioFiles.$inferInsert, "id" | "entryId">;
export type AudioFilePatch = Partial<typeof audioFiles.$inferInsert>;
export interface SegmentInput {
  start: number;
  end: number;
  text: string;
}
export interface SegmentWithAudioFile extends TranscriptSegment {
  audioFile: AudioFile;
}

const LOG = "[deleteAudioFilePhysically]";

export class AudioFilesService {
  static async addAudioFile(entryId: string, fields: AudioFileFields): Promise<AudioFile> {
    assertValidEntryId(entryId);
    const rows = await query(
      getDb()
        .insert(audioFiles)
        .values({
          ...fields,
          id: crypto.randomUUID(),
          entryId,
          path: normalizeEntryAudioPath(fields.path, entryId),
        })
        .returning(),
    );
    return rows[0]!;
  }

  /** The entry's takes that are not soft-deleted, oldest first (ISO times sort as text). */
  static async getAudioFilesForEntry(entryId: string): Promise<AudioFile[]> {
    assertValidEntryId(entryId);
    return query(
      getDb()
        .select()
        .from(audioFiles)
        .where(and(eq(audioFiles.entryId, entryId), eq(audioFiles.isDeleted, false)))
        .orderBy(asc(audioFiles.createdAt)),
    );
  }

  static async getAudioFileById(id: string): Promise<AudioFile | undefined> {
    const rows = await query(
      getDb().select().from(audioFiles).where(eq(audioFiles.id, id)).limit(1),
    );
    return rows[0];
  }

  static async updateAudioFile(id: string, patch: AudioFilePatch): Promise<AudioFile | undefined> {
    const set = { ...patch };
    if (typeof patch.path === "string" && patch.path !== "") {
      const row = await AudioFilesService.getAudioFileById(id);
      if (!row) return undefined;
      set.path = normalizeEntryAudioPath(patch.path, row.entryId);
    }
    const rows = await query(
      getDb().update(audioFiles).set(set).where(eq(audioFiles.id, id)).returning(),
    );
    return rows[0];
  }

  /** Soft delete: the row, its file and its segments stay; the entry's text forgets them. */
  static async deleteAudioFile(id: string): Promise<boolean> {
    const row = await AudioFilesService.getAudioFileById(id);
    if (!row) return false;
    const changed = await query(
      getDb()
        .update(audioFiles)
        .set({ isDeleted: true })
        .where(eq(audioFiles.id, id))
        .returning({ id: audioFiles.id }),
    );
    if (changed.length === 0) return false;
    await AudioFilesService.regenerateRawTextCache(row.entryId);
    return true;
  }

  static async deleteAudioFilePhysically(id: string): Promise<boolean> {
    const row = await AudioFilesService.getAudioFileById(id);
    if (!row) {
      console.warn(`${LOG} Audio file not found: ${id}`);
      return false;
    }
    try {
      const deleted = await invoke("files_delete_entry_audio", { audioPath: row.path });
      if (deleted) console.log(`${LOG} Deleted file: ${row.path}`);
      else console.warn(`${LOG} File already deleted or not found: ${row.path}`);
    } catch (error) {
      // The rows go all the same: a file that cannot be removed must not keep a dead take listed.
      console.error(`${LOG} Failed to delete file: ${row.path}`, error);
    }
    const count = await AudioFilesService.deleteSegmentsForFile(id);
    console.log(`${LOG} Deleted ${count} segments for file ${id}`);
    await query(getDb().delete(audioFiles).where(eq(audioFiles.id, id)));
    console.log(`${LOG} Deleted AudioFile record: ${id}`);
    await AudioFilesService.regenerateRawTextCache(row.entryId);
    console.log(`${LOG} Regenerated raw_text_cache for entry: ${row.entryId}`);
    const seconds = await AudioFilesService.calculateTotalDuration(row.entryId);
    console.log(`${LOG} New total duration for entry ${row.entryId}: ${seconds}s`);
    return true;
  }

  static async addSegments(fileId: string, segments: SegmentInput[]): Promise<TranscriptSegment[]> {
    return query(
      getDb()
        .insert(transcriptSegments)
        .values(
          segments.map((segment) => ({
            id: crypto.randomUUID(),
            fileId,
            start: segment.start,
            end: segment.end,
            text: segment.text,
          })),
        )
        .returning(),
    );
  }

  static async getSegmentsForFile(fileId: string): Promise<TranscriptSegment[]> {
    return query(
      getDb()
        .select()
        .from(transcriptSegments)
        .where(eq(transcriptSegments.fileId, fileId))
        .orderBy(asc(transcriptSegments.start)),
    );
  }

  /** Segments of the entry's live takes, in take order, then time. */
  static async getSegmentsForEntry(entryId: string): Promise<SegmentWithAudioFile[]> {
    const rows = await query(
      getDb()
        .select({ segment: transcriptSegments, audioFile: audioFiles })
        .from(transcriptSegments)
        .innerJoin(audioFiles, eq(transcriptSegments.fileId, audioFiles.id))
        .where(and(eq(audioFiles.entryId, entryId), eq(audioFiles.isDeleted, false)))
        .orderBy(asc(audioFiles.createdAt), asc(transcriptSegments.start)),
    );
    return rows.map(({ segment, audioFile }) => ({ ...segment, audioFile }));
  }

  static async regenerateRawTextCache(entryId: string): Promise<string> {
    const segments = await AudioFilesService.getSegmentsForEntry(entryId);
    const text = segments
      .map((segment) => segment.text)
      .join(" ")
      .trim();
    await query(getDb().update(entries).set({ rawTextCache: text }).where(eq(entries.id, entryId)));
    return text;
  }

  static async deleteSegmentsForFile(fileId: string): Promise<number> {
    const db = getDb();
    const [counted] = await query(
      db
        .select({ n: sql<number>`count(*)` })
        .from(transcriptSegments)
        .where(eq(transcriptSegments.fileId, fileId)),
    );
    await query(db.delete(transcriptSegments).where(eq(transcriptSegments.fileId, fileId)));
    return Number(counted?.n ?? 0);
  }

  /** The seconds of every entry's live takes in one pass (entries without takes are absent). */
  static async totalDurationsByEntry(): Promise<Map<string, number>> {
    const rows = await query(
      getDb()
        .select({
          entryId: audioFiles.entryId,
          seconds: sql<number>`sum(${audioFiles.durationSec})`,
        })
        .from(audioFiles)
        .where(eq(audioFiles.isDeleted, false))
        .groupBy(audioFiles.entryId),
    );
    return new Map(rows.map((row) => [row.entryId, Number(row.seconds)]));
  }

  static async calculateTotalDuration(entryId: string): Promise<number> {
    const [total] = await query(
      getDb()
        .select({ seconds: sql<number>`coalesce(sum(${audioFiles.durationSec}), 0)` })
        .from(audioFiles)
        .where(and(eq(audioFiles.entryId, entryId), eq(audioFiles.isDeleted, false))),
    );
    return Number(total?.seconds ?? 0);
  }
}
