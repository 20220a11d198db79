/** What the user interface sees in place of a stored API key; written back, it means "keep it". */
export const API_KEY_MASK = "\u2022".repeat(8);

/** A stored API key that begins with this is the text `secrets_encrypt` returned. */
export const ENCRYPTED_KEY_PREFIX = "enc:";

export function isMaskedApiKey(value: unknown): boolean {
  return value === API_KEY_MASK;
}

export interface KeyHolder {
  apiKey?: string | null;
}

const NAMED_SECRET =
  /((?:api[_-]?key|token|authorization|x-api-key)\s*[:=]\s*(?:Bearer\s+)?)([^\s,;]+)/gi;
const SECRET_KEY_TOKEN = /\bsk-[A-Za-z0-9_-]{6,}\b/g;

/** The text with the providers' plain keys, named key or token values and secret-key tokens masked. */
export function redactSecrets(
  text: string,
  providers: readonly (KeyHolder | null | undefined)[] = [],
): string {
  let out = text;
  for (const provider of providers) {
    const key = provider?.apiKey;
    if (typeof key !== "string" || key === "" || isMaskedApiKey(key)) continue;
    out = out.split(key).join(API_KEY_MASK); // literal, every occurrence
  }
  out = out.replace(NAMED_SECRET, (_match, name: string) => name + API_KEY_MASK);
  return out.replace(SECRET_KEY_TOKEN, API_KEY_MASK);
}
