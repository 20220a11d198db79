import { SETTINGS_KEYS, SettingsService } from "../settings";

interface ProviderLike {
  id?: unknown;
  type?: unknown;
  modelFile?: unknown;
}

interface PresetLike {
  id?: unknown;
  providerId?: unknown;
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/** The local model file that the active polisher preset (or the first local provider) points at. */
export async function getConfiguredLocalModelFile(): Promise<string | null> {
  const providers = list<ProviderLike>(await SettingsService.get(SETTINGS_KEYS.AI_PROVIDERS));
  const presets = list<PresetLike>(await SettingsService.get(SETTINGS_KEYS.AI_PRESETS));
  const activeId = await SettingsService.get(SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID);

  const preset = presets.find((p) => p?.id === activeId) ?? presets[0];
  const provider = preset
    ? providers.find((p) => p?.id === preset.providerId)
    : providers.find((p) => p?.type === "local_llama");
  if (provider?.type !== "local_llama") return null;
  return typeof provider.modelFile === "string" && provider.modelFile !== ""
    ? provider.modelFile
    : null;
}
