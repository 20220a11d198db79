// Provider types and the pure rules over a provider's connection settings.
import type { AiProviderType } from "../../settings";

// The configuration hash lives with the settings that store it.
export { computeProviderConfigHash, fnv1aText, normalizeProviderBaseURL } from "../../settings";

export const PROVIDER_TYPES: readonly AiProviderType[] = [
  "local_llama",
  "openai_compat",
  "openrouter",
  "ollama",
];

export const PROVIDER_TYPE_LABELS: Readonly<Record<AiProviderType, string>> = {
  local_llama: "Marglets Local AI",
  openai_compat: "OpenAI Compatible",
  openrouter: "OpenRouter",
  ollama: "Ollama",
};

/** Offered by the provider dialog; the local type stores an empty base URL. */
export const DEFAULT_PROVIDER_BASE_URLS: Readonly<Record<AiProviderType, string>> = {
  local_llama: "",
  openai_compat: "https://api.openai.com/v1",
  openrouter: "https://openrouter.ai/api/v1",
  ollama: "http://localhost:11434",
};

/** The product's website and name, sent to OpenRouter (same values as the app configuration). */
export const PRODUCT_WEBSITE = "https://marglets.app";
export const PRODUCT_NAME = "Marglets";

export const OPENROUTER_HEADERS: Readonly<Record<string, string>> = {
  "HTTP-Referer": PRODUCT_WEBSITE,
  "X-Title": PRODUCT_NAME,
};

/** The type whose rules a provider follows: unknown (legacy) types are served as "openai_compat". */
export function effectiveProviderType(type: unknown): AiProviderType {
  return PROVIDER_TYPES.includes(type as AiProviderType)
    ? (type as AiProviderType)
    : "openai_compat";
}

const SUGGESTION_PREFERENCES = ["gpt-4o-mini", "claude", "llama"];

/** The first id holding a preferred name (case-sensitive), else the first id, else null. */
export function suggestModelId(models: readonly string[]): string | null {
  for (const wanted of SUGGESTION_PREFERENCES) {
    const found = models.find((id) => id.includes(wanted));
    if (found !== undefined) return found;
  }
  return models[0] ?? null;
}
