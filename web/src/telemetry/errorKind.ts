export type TelemetryErrorKind =
  "timeout" | "auth" | "network" | "configuration" | "input" | "unknown";

// Tested in this order: the first kind whose words occur wins.
const KINDS: readonly (readonly [TelemetryErrorKind, readonly string[]])[] = [
  ["timeout", ["timeout", "timed out", "abort"]],
  ["auth", ["401", "403", "unauthorized", "forbidden", "api key"]],
  ["network", ["network", "fetch", "socket", "connect"]],
  ["configuration", ["model", "provider", "preset"]],
  ["input", ["empty", "too short", "no content"]],
];

/** A coarse kind for a failure, from its message alone; never the message itself. */
export function classifyTelemetryError(error: unknown): TelemetryErrorKind {
  const text = (
    error instanceof Error ? error.message : typeof error === "string" ? error : ""
  ).toLowerCase();
  for (const [kind, words] of KINDS) {
    if (words.some((word) => text.includes(word))) return kind;
  }
  return "unknown";
}
