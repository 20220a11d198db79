export type SettingsItemKind = "provider" | "preset" | "audio-provider" | "audio-model";

/** kind-<ms>-<up to nine base-36 digits of a random number>. */
export function generateSettingsItemId(kind: SettingsItemKind): string {
  return `${kind}-${Date.now()}-${Math.random().toString(36).slice(2, 11)}`;
}
