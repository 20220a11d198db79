// Provider types and the pure rules over a provider's connection settings.
import type { AiProviderType } from "../../settings";
import type { ConnectionTestInput } from "./types";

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

/** Trimmed, one trailing "/" removed, and "/v1" appended for Ollama. */
export function normalizeProviderBaseURL(
  input: Pick<ConnectionTestInput, "providerType" | "baseURL">,
): string {
  let url = (input.baseURL ?? "").trim();
  if (url.endsWith("/")) url = url.slice(0, -1);
  if (input.providerType === "ollama" && !url.endsWith("/v1")) url += "/v1";
  return url;
}

const FNV_OFFSET_BASIS = 2166136261;
const FNV_PRIME = 16777619;

/** "fnv1a-" and the 32-bit FNV-1a hash of the text's UTF-16 code units, in hexadecimal. */
export function fnv1aText(text: string): string {
  let hash = FNV_OFFSET_BASIS;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    // imul keeps the product exact modulo 2^32, which a float multiplication would not.
    hash = Math.imul(hash, FNV_PRIME);
  }
  return `fnv1a-${(hash >>> 0).toString(16)}`;
}

/** The identity of a tested configuration: type, normalised base URL, trimmed key and model. */
export function computeProviderConfigHash(input: ConnectionTestInput): string {
  return fnv1aText(
    [
      input.providerType,
      normalizeProviderBaseURL(input),
      (input.apiKey ?? "").trim(),
      (input.modelId ?? "").trim(),
    ].join("|"),
  );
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
