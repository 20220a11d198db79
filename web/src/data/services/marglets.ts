import { asc, eq, sql } from "drizzle-orm";
import { getDb } from "../db";
import { marglets } from "../schema";
import { query } from "./queryError";

export type MargletStatus = "loading" | "streaming" | "done" | "error";

// Times are whole seconds: marglets made within one second keep the order they were made in.
const CREATION_ORDER = sql`rowid`;

type MargletRow = typeof marglets.$inferSelect;

export interface Marglet {
  id: string;
  entryId: string;
  templateId: string;
  templateLabel: string;
  templateIcon: string;
  status: MargletStatus;
  /** Markdown. */
  result: string;
  error?: string;
  /** Milliseconds since the epoch. */
  createdAt: number;
  presetId?: string;
}

export type NewMarglet = Omit<Marglet, "createdAt" | "error" | "presetId"> & {
  createdAt?: number;
  error?: string | null;
  presetId?: string | null;
};

export type MargletPatch = Partial<
  Pick<Marglet, "templateId" | "templateLabel" | "templateIcon" | "status" | "result">
> & { error?: string | null; presetId?: string | null };

export class MargletsService {
  static dbToMarglet(row: MargletRow): Marglet {
    const marglet: Marglet = {
      id: row.id,
      entryId: row.entryId,
      templateId: row.templateId,
      templateLabel: row.templateLabel,
      templateIcon: row.templateIcon,
      status: row.status as MargletStatus,
      result: row.result,
      createdAt: row.createdAt ? row.createdAt.getTime() : Date.now(),
    };
    if (row.error !== null) marglet.error = row.error;
    if (row.presetId !== null) marglet.presetId = row.presetId;
    return marglet;
  }

  /** The creation time is left to the column default. */
  static margletToDb(marglet: NewMarglet) {
    return {
      id: marglet.id,
      entryId: marglet.entryId,
      templateId: marglet.templateId,
      templateLabel: marglet.templateLabel,
      templateIcon: marglet.templateIcon,
      status: marglet.status,
      result: marglet.result,
      error: marglet.error ?? null,
      presetId: marglet.presetId ?? null,
    };
  }

  static async getByEntryId(entryId: string): Promise<Marglet[]> {
    const rows = await query(
      getDb()
        .select()
        .from(marglets)
        .where(eq(marglets.entryId, entryId))
        .orderBy(asc(marglets.createdAt), CREATION_ORDER),
    );
    return rows.map(MargletsService.dbToMarglet);
  }

  static async getAll(): Promise<Marglet[]> {
    const rows = await query(
      getDb().select().from(marglets).orderBy(asc(marglets.createdAt), CREATION_ORDER),
    );
    return rows.map(MargletsService.dbToMarglet);
  }

  static async countByTemplateId(templateId: string): Promise<number> {
    const [row] = await query(
      getDb()
        .select({ n: sql<number>`count(*)` })
        .from(marglets)
        .where(eq(marglets.templateId, templateId)),
    );
    return Number(row?.n ?? 0);
  }

  static async getById(id: string): Promise<Marglet | null> {
    const rows = await query(getDb().select().from(marglets).where(eq(marglets.id, id)).limit(1));
    return rows[0] ? MargletsService.dbToMarglet(rows[0]) : null;
  }

  static async create(marglet: NewMarglet): Promise<Marglet> {
    await query(getDb().insert(marglets).values(MargletsService.margletToDb(marglet)));
    const created = await MargletsService.getById(marglet.id);
    if (!created) throw new Error("Failed to create marglet");
    return created;
  }

  static async update(id: string, patch: MargletPatch): Promise<Marglet | null> {
    const set: Partial<typeof marglets.$inferInsert> = {};
    if (patch.templateId !== undefined) set.templateId = patch.templateId;
    if (patch.templateLabel !== undefined) set.templateLabel = patch.templateLabel;
    if (patch.templateIcon !== undefined) set.templateIcon = patch.templateIcon;
    if (patch.status !== undefined) set.status = patch.status;
    if (patch.result !== undefined) set.result = patch.result;
    if (patch.error !== undefined) set.error = patch.error;
    if (patch.presetId !== undefined) set.presetId = patch.presetId;
    await query(getDb().update(marglets).set(set).where(eq(marglets.id, id)));
    return MargletsService.getById(id);
  }

  static async delete(id: string): Promise<boolean> {
    const gone = await query(
      getDb().delete(marglets).where(eq(marglets.id, id)).returning({ id: marglets.id }),
    );
    return gone.length > 0;
  }

  static async deleteByEntryId(entryId: string): Promise<number> {
    const gone = await query(
      getDb().delete(marglets).where(eq(marglets.entryId, entryId)).returning({ id: marglets.id }),
    );
    return gone.length;
  }

  static async deleteAll(): Promise<number> {
    const gone = await query(getDb().delete(marglets).returning({ id: marglets.id }));
    return gone.length;
  }
}
