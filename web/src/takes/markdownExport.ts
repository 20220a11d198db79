// An entry as one Markdown document, saved where the user chooses.
import { showErrorToast, showSuccessToast } from "../ui/toasts";
import { htmlToMarkdown } from "./markdown";

export interface ExportableEntry {
  title: string | null | undefined;
  createdAt?: Date | string | number | null;
  polishedText?: string | null;
  rawTextCache?: string | null;
}

function createdText(value: ExportableEntry["createdAt"]): string | null {
  if (value === null || value === undefined) return null;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date.toLocaleString();
}

export function buildMarkdownExport(entry: ExportableEntry): string {
  const title = (entry.title ?? "").trim() || "Untitled Entry";
  const parts = [`# ${title}`];
  const created = createdText(entry.createdAt);
  if (created !== null) parts.push(`_Created ${created}_`);
  const note = htmlToMarkdown(entry.polishedText ?? "");
  if (note !== "") parts.push("## Note", note);
  const transcript = htmlToMarkdown(entry.rawTextCache ?? "");
  if (transcript !== "") parts.push("## Transcript", transcript);
  return `${parts.join("\n\n").trim()}\n`;
}

export function getMarkdownExportFileName(title: string | null | undefined): string {
  const stem = (title ?? "")
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return `${stem || "marglets-entry"}.md`;
}

/** The entry menu's "Export as Markdown…": the save dialog, then a toast for how it went. */
export async function exportEntryAsMarkdown(entry: ExportableEntry): Promise<void> {
  const contents = buildMarkdownExport(entry);
  if (contents.trim() === "") return;
  try {
    const saved = await window.electronAPI.files.saveTextFile({
      contents,
      defaultPath: getMarkdownExportFileName(entry.title),
      title: "Export as Markdown",
    });
    if (!saved) return;
    showSuccessToast("Markdown exported.", "The current entry was saved as a Markdown file.");
  } catch (error) {
    console.error("Failed to export markdown:", error);
    showErrorToast("Could not export markdown.", error);
  }
}
