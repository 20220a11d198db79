// What an entry stores about its polishing: the style it names by id. The styles themselves (names,
// prompts) belong to the model's side.
export const POLISHING_STYLE_IDS = ["clean-up", "personal-journal", "professional-memo"] as const;

export type PolishingStyleId = (typeof POLISHING_STYLE_IDS)[number];

export const DEFAULT_POLISHING_STYLE_ID: PolishingStyleId = "clean-up";

export function isPolishingStyleId(value: unknown): value is PolishingStyleId {
  return typeof value === "string" && (POLISHING_STYLE_IDS as readonly string[]).includes(value);
}

/** The `processing_config` of an entry. */
export interface ProcessingConfig {
  style_id: string;
}

export const DEFAULT_PROCESSING_CONFIG: ProcessingConfig = { style_id: DEFAULT_POLISHING_STYLE_ID };

/** A configuration naming a known style: the given one, else "clean-up" (also for null or junk). */
export function normalizeProcessingConfig(config: unknown): ProcessingConfig {
  const styleId =
    typeof config === "object" && config !== null
      ? (config as { style_id?: unknown }).style_id
      : undefined;
  return { style_id: isPolishingStyleId(styleId) ? styleId : DEFAULT_POLISHING_STYLE_ID };
}
