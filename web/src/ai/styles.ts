// The polishing styles by id. The prompts and names join this module with the AI service; the
// ids are here first because stored entries are checked against them.
export const POLISHING_STYLE_IDS = ["clean-up", "personal-journal", "professional-memo"] as const;

export type PolishingStyleId = (typeof POLISHING_STYLE_IDS)[number];

export const DEFAULT_POLISHING_STYLE_ID: PolishingStyleId = "clean-up";

export function isPolishingStyleId(value: unknown): value is PolishingStyleId {
  return typeof value === "string" && (POLISHING_STYLE_IDS as readonly string[]).includes(value);
}
