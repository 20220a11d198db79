// The system templates a database starts with. Opening the database seeds them, so this file reaches
// the database it is given, never through db.ts (which opens it).
import type { SqliteRemoteDatabase } from "drizzle-orm/sqlite-proxy";
import type * as schema from "../schema";
import { templates } from "../schema";
import { SYSTEM_TEMPLATES } from "../systemTemplates";
import type { Template } from "../templateTypes";
import { query } from "./queryError";

/** A template's stored columns, apart from its id and times. */
export function templateColumns(template: Omit<Template, "id" | "lastModified">) {
  return {
    label: template.label,
    description: template.description ? template.description : null,
    icon: template.icon,
    isSystem: template.isSystem,
    context: template.context,
    sections: JSON.stringify(template.sections),
  };
}

/** Adds the system templates that are missing; never rewrites or removes a stored one. */
export async function seedSystemTemplates(db: SqliteRemoteDatabase<typeof schema>): Promise<void> {
  const present = new Set(
    (await query(db.select({ id: templates.id }).from(templates))).map((row) => row.id),
  );
  for (const template of SYSTEM_TEMPLATES) {
    if (present.has(template.id)) continue;
    const time = new Date(template.lastModified);
    await query(
      db.insert(templates).values({
        id: template.id,
        ...templateColumns(template),
        lastModified: time,
        createdAt: time,
      }),
    );
    console.log(`Seeded system template: ${template.label}`);
  }
}
