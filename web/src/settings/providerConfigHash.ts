// The identity of a tested provider configuration, as stored in a provider's validatedModels.

/** What a connection test and the configuration hash are computed from. */
export interface ConnectionTestInput {
  providerType: string;
  baseURL: string;
  apiKey: string;
  /** Empty when no model is chosen. */
  modelId: string;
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
