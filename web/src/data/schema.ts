import { relations, sql } from "drizzle-orm";
import { integer, real, sqliteTable, text } from "drizzle-orm/sqlite-core";
import type { ProcessingConfig } from "./processing";

export { DEFAULT_PROCESSING_CONFIG } from "./processing";

const now = sql`(unixepoch())`;

export const entries = sqliteTable("entries", {
  id: text("id").primaryKey().notNull(),
  title: text("title").notNull(),
  createdAt: integer("created_at", { mode: "timestamp" }).notNull().default(now),
  isFavorite: integer("is_favorite", { mode: "boolean" }).notNull().default(false),
  // A JSON array of strings, kept as plain text.
  tags: text("tags").notNull().default("[]"),
  icon: text("icon").notNull().default("file-audio"),
  status: text("status").notNull().default("done"),
  rawTextCache: text("raw_text_cache").notNull().default(""),
  polishedText: text("polished_text"),
  processingConfig: text("processing_config", { mode: "json" }).$type<ProcessingConfig>(),
  updatedAt: integer("updated_at", { mode: "timestamp" }).notNull().default(now),
});

export const audioFiles = sqliteTable("audio_files", {
  id: text("id").primaryKey().notNull(),
  entryId: text("entry_id")
    .notNull()
    .references(() => entries.id, { onDelete: "cascade" }),
  path: text("path").notNull(),
  // ISO-8601 text, as the writers give it.
  createdAt: text("created_at").notNull(),
  durationSec: real("duration_sec").notNull().default(0),
  sizeBytes: integer("size_bytes").notNull().default(0),
  isDeleted: integer("is_deleted", { mode: "boolean" }).notNull().default(false),
});

export const transcriptSegments = sqliteTable("transcript_segments", {
  id: text("id").primaryKey().notNull(),
  fileId: text("file_id")
    .notNull()
    .references(() => audioFiles.id, { onDelete: "cascade" }),
  start: real("start").notNull(),
  end: real("end").notNull(),
  text: text("text").notNull(),
});

export const settings = sqliteTable("settings", {
  key: text("key").primaryKey().notNull(),
  value: text("value").notNull(),
  updatedAt: integer("updated_at", { mode: "timestamp" }).notNull().default(now),
});

export const templates = sqliteTable("templates", {
  id: text("id").primaryKey().notNull(),
  label: text("label").notNull(),
  description: text("description"),
  icon: text("icon").notNull().default("FileText"),
  isSystem: integer("is_system", { mode: "boolean" }).notNull().default(false),
  context: text("context").notNull(),
  sections: text("sections", { mode: "json" }).notNull(),
  lastModified: integer("last_modified", { mode: "timestamp" }).notNull().default(now),
  createdAt: integer("created_at", { mode: "timestamp" }).notNull().default(now),
});

export const marglets = sqliteTable("marglets", {
  id: text("id").primaryKey().notNull(),
  entryId: text("entry_id")
    .notNull()
    .references(() => entries.id, { onDelete: "cascade" }),
  templateId: text("template_id")
    .notNull()
    .references(() => templates.id, { onDelete: "cascade" }),
  templateLabel: text("template_label").notNull(),
  templateIcon: text("template_icon").notNull(),
  status: text("status").notNull().default("loading"),
  result: text("result").notNull().default(""),
  error: text("error"),
  presetId: text("preset_id"),
  createdAt: integer("created_at", { mode: "timestamp" }).notNull().default(now),
});

export const entriesRelations = relations(entries, ({ many }) => ({
  audioFiles: many(audioFiles),
  marglets: many(marglets),
}));

export const audioFilesRelations = relations(audioFiles, ({ one, many }) => ({
  entry: one(entries, { fields: [audioFiles.entryId], references: [entries.id] }),
  segments: many(transcriptSegments),
}));

export const transcriptSegmentsRelations = relations(transcriptSegments, ({ one }) => ({
  audioFile: one(audioFiles, { fields: [transcriptSegments.fileId], references: [audioFiles.id] }),
}));

export const margletsRelations = relations(marglets, ({ one }) => ({
  entry: one(entries, { fields: [marglets.entryId], references: [entries.id] }),
  template: one(templates, { fields: [marglets.templateId], references: [templates.id] }),
}));
