import { DEFAULT_POLISHING_STYLE_ID, isPolishingStyleId } from "./styles";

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
