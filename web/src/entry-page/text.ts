// Texts the entry page derives from a note or a transcript.
import { decodeEntities } from "../takes";

/** At most this much of a note goes to the title model. */
export const AUTO_TITLE_MAX_CHARS = 16_000;
/** Without force, shorter snippets ask for no title. */
export const AUTO_TITLE_MIN_CHARS = 100;

/** The text for a title request, or null when the rule asks for none. */
export function autoTitleSnippet(text: string, force: boolean): string | null {
  const snippet = text
    .replace(/<[^>]*>/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  if (snippet === "") return null;
  if (!force && snippet.length < AUTO_TITLE_MIN_CHARS) return null;
  return snippet.slice(0, AUTO_TITLE_MAX_CHARS).trim();
}

/** Whether a note or transcript shows anything once its tags are gone. */
export function hasVisibleText(value: string | null | undefined): boolean {
  const trimmed = (value ?? "").trim();
  if (trimmed === "") return false;
  return decodeEntities(trimmed.replace(/<[^>]*>/g, "")).trim() !== "";
}

/** Minutes, a colon and two-digit seconds: 0:05, 12:40. */
export function formatElapsedMinutes(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
