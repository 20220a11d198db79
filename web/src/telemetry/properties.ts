export type TelemetryValue = string | number;
export type TelemetryProperties = Record<string, TelemetryValue>;

const MAX_KEY_LENGTH = 64;
const MAX_TEXT_LENGTH = 120;

function snakeCase(key: string): string {
  return key
    .trim()
    .replace(/([a-z0-9])([A-Z])/g, "$1_$2")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "")
    .slice(0, MAX_KEY_LENGTH);
}

/** Snake-case keys and only short texts and finite numbers: nothing else leaves the application. */
export function sanitizeTelemetryProperties(
  props?: Readonly<Record<string, unknown>> | null,
): TelemetryProperties {
  const out = new Map<string, TelemetryValue>();
  for (const [rawKey, value] of Object.entries(props ?? {})) {
    if (rawKey === "") continue;
    const key = snakeCase(rawKey);
    if (key === "") continue;
    if (typeof value === "number") {
      if (Number.isFinite(value)) out.set(key, value);
    } else if (typeof value === "string") {
      const text = value.trim();
      if (text !== "") out.set(key, text.slice(0, MAX_TEXT_LENGTH));
    }
  }
  return Object.fromEntries(out);
}
