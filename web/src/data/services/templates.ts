import { eq } from "drizzle-orm";
import type { Template, TemplateSection } from "../templateTypes";
import { getDb } from "../db";
import { templates } from "../schema";
import { query } from "./queryError";
import { seedSystemTemplates, templateColumns } from "./templateSeed";

type TemplateRow = typeof templates.$inferSelect;
export type NewTemplate = Omit<Template, "id" | "lastModified"> & { lastModified?: number };
export type TemplatePatch = Partial<Omit<Template, "id" | "lastModified">>;

/**
 * Sections are stored as their JSON text inside the JSON column, so the column holds a string.
 * Rows written with the list encoded once are read as well.
 */
function readSections(value: unknown): TemplateSection[] {
  if (Array.isArray(value)) return value as TemplateSection[];
  if (typeof value === "string") {
    try {
      const parsed: unknown = JSON.parse(value);
      return Array.isArray(parsed) ? (parsed as TemplateSection[]) : [];
    } catch {
      return [];
    }
  }
  return [];
}

export class TemplatesService {
  static dbToTemplate(row: TemplateRow): Template {
    const template: Template = {
      id: row.id,
      label: row.label,
      icon: row.icon,
      isSystem: row.isSystem,
      context: row.context,
      sections: readSections(row.sections),
      lastModified: row.lastModified.getTime(),
    };
    if (row.description) template.description = row.description;
    return template;
  }

  static templateToDb(template: NewTemplate) {
    return templateColumns(template);
  }

  static async getAll(): Promise<Template[]> {
    const rows = await query(getDb().select().from(templates));
    return rows.map(TemplatesService.dbToTemplate);
  }

  static async getById(id: string): Promise<Template | null> {
    const rows = await query(getDb().select().from(templates).where(eq(templates.id, id)).limit(1));
    return rows[0] ? TemplatesService.dbToTemplate(rows[0]) : null;
  }

  static async create(template: NewTemplate): Promise<Template> {
    const id = crypto.randomUUID();
    const now = new Date();
    await query(
      getDb()
        .insert(templates)
        .values({
          id,
          ...TemplatesService.templateToDb(template),
          lastModified: now,
          createdAt: now,
        }),
    );
    const created = await TemplatesService.getById(id);
    if (!created) throw new Error("Failed to create template");
    return created;
  }

  static async update(id: string, patch: TemplatePatch): Promise<Template | null> {
    const set: Partial<typeof templates.$inferInsert> = { lastModified: new Date() };
    if (patch.label !== undefined) set.label = patch.label;
    if (patch.description !== undefined) set.description = patch.description || null;
    if (patch.icon !== undefined) set.icon = patch.icon;
    if (patch.isSystem !== undefined) set.isSystem = patch.isSystem;
    if (patch.context !== undefined) set.context = patch.context;
    if (patch.sections !== undefined) set.sections = JSON.stringify(patch.sections);
    const rows = await query(
      getDb().update(templates).set(set).where(eq(templates.id, id)).returning(),
    );
    return rows[0] ? TemplatesService.dbToTemplate(rows[0]) : null;
  }

  static async delete(id: string): Promise<boolean> {
    const existing = await TemplatesService.getById(id);
    if (existing?.isSystem) throw new Error("Cannot delete system template");
    const gone = await query(
      getDb().delete(templates).where(eq(templates.id, id)).returning({ id: templates.id }),
    );
    return gone.length > 0;
  }

  /** Adds the system templates that are missing; never rewrites or removes a stored one. */
  static seedSystemTemplates(): Promise<void> {
    return seedSystemTemplates(getDb());
  }
}
