// What a load makes of the stored settings: the state, and the writes that repair values earlier versions
// stored and fill in keys that are missing. Pure: reading and writing are the store's.
import {
  DEFAULT_AUDIO_CONFIG,
  DEFAULT_AUDIO_MODELS,
  DEFAULT_AUDIO_PROVIDERS,
  LOCAL_LLM_MODELS,
  SETTINGS_KEYS,
} from "../constants";
import type {
  AiPreset,
  AiProvider,
  AudioConfig,
  AudioModel,
  AudioProvider,
  ThemeMode,
} from "../types";

export const DEFAULT_LOCAL_MODEL_FILE = "gemma-4-E4B-it-Q4_K_M.gguf";

export const THEME_MODES: readonly ThemeMode[] = ["light", "dark", "system"];

/** The stored values a load reads, as they are (null when a key is absent). */
export interface StoredSettings {
  providers: unknown;
  presets: unknown;
  activePolisherPresetId: unknown;
  activeMargletPresetId: unknown;
  audioConfig: AudioConfig | null;
  audioProviders: unknown;
  audioModels: unknown;
  activeAudioModelId: unknown;
  customPolishingPrompts: unknown;
  themeMode: unknown;
  /** The telemetry answer: only a boolean is one. */
  telemetryPreference: unknown;
}

export interface SettledSettings {
  providers: AiProvider[];
  presets: AiPreset[];
  activePolisherPresetId: string;
  activeMargletPresetId: string;
  audioConfig: AudioConfig;
  audioProviders: AudioProvider[];
  audioModels: AudioModel[];
  activeAudioModelId: string;
  customPolishingPrompts: Record<string, string>;
  themeMode: ThemeMode;
  telemetryEnabled: boolean;
  telemetryPreferenceResolved: boolean;
}

/** One settings write: the key and the value, in the order they are to be made. */
export type SettingsWrite = readonly [key: string, value: unknown];

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const asList = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const inLocalCatalogue = (file: unknown) =>
  typeof file === "string" && Object.hasOwn(LOCAL_LLM_MODELS, file);
const absentOrEmpty = (stored: unknown) => stored === null || stored === "";

/** The stored id when it names an item, else the first item's id, else "". */
export function pickActiveId(stored: unknown, items: readonly { id: string }[]): string {
  if (typeof stored === "string" && stored !== "" && items.some((item) => item.id === stored)) {
    return stored;
  }
  return items[0]?.id ?? "";
}

/**
 * Providers of the retired "openai" type become "openai_compat"; local providers whose model file is
 * outside the catalogue get the default file. Each repair is written on its own, the type repair first.
 */
function repairProviders(stored: unknown) {
  const writes: SettingsWrite[] = [];
  const storedProviders = asList<AiProvider>(stored);
  let retiredTypeFound = false;
  const typeRepaired = storedProviders.map((provider) => {
    if ((provider?.type as string) !== "openai") return provider;
    retiredTypeFound = true;
    return { ...provider, type: "openai_compat" as const };
  });
  if (retiredTypeFound) writes.push([SETTINGS_KEYS.AI_PROVIDERS, typeRepaired]);
  let localFileOutside = false;
  const providers = typeRepaired.map((provider) => {
    if (provider?.type !== "local_llama" || inLocalCatalogue(provider.modelFile)) return provider;
    localFileOutside = true;
    return { ...provider, modelFile: DEFAULT_LOCAL_MODEL_FILE, baseURL: "", apiKey: "" };
  });
  if (localFileOutside) writes.push([SETTINGS_KEYS.AI_PROVIDERS, providers]);
  return { providers, writes };
}

/** Presets of a local provider whose model is outside the catalogue get the default model. */
function repairPresets(stored: unknown, providers: readonly AiProvider[]) {
  const writes: SettingsWrite[] = [];
  const storedPresets = asList<AiPreset>(stored);
  const isLocalOutside = (preset: AiPreset) =>
    providers.find((provider) => provider?.id === preset?.providerId)?.type === "local_llama" &&
    !inLocalCatalogue(preset.modelId);
  if (!storedPresets.some(isLocalOutside)) return { presets: storedPresets, writes };
  const name = LOCAL_LLM_MODELS[DEFAULT_LOCAL_MODEL_FILE]!.name;
  const presets = storedPresets.map((preset) =>
    isLocalOutside(preset) ? { ...preset, modelId: DEFAULT_LOCAL_MODEL_FILE, name } : preset,
  );
  writes.push([SETTINGS_KEYS.AI_PRESETS, presets]);
  return { presets, writes };
}

/**
 * The audio configuration, providers ("groq_api" read as "openai_api") and models, with the defaults
 * for what is missing, written back.
 */
function settleAudio(stored: StoredSettings) {
  const storedProviders = asList<AudioProvider>(stored.audioProviders);
  let legacyTypeFound = false;
  const rewrittenProviders = storedProviders.map((provider) => {
    if ((provider?.type as string) !== "groq_api") return provider;
    legacyTypeFound = true;
    return { ...provider, type: "openai_api" as const };
  });
  const providersDefaulted = storedProviders.length === 0;
  const storedModels = asList<AudioModel>(stored.audioModels);
  const modelsDefaulted = storedModels.length === 0;
  const audioModels = modelsDefaulted
    ? DEFAULT_AUDIO_MODELS.map((item) => ({ ...item }))
    : storedModels;
  return {
    audioConfig: stored.audioConfig ?? { ...DEFAULT_AUDIO_CONFIG },
    audioConfigDefaulted: stored.audioConfig === null,
    audioProviders: providersDefaulted
      ? DEFAULT_AUDIO_PROVIDERS.map((item) => ({ ...item }))
      : rewrittenProviders,
    audioProvidersToWrite: providersDefaulted || legacyTypeFound,
    audioModels,
    audioModelsDefaulted: modelsDefaulted,
    activeAudioModelId: pickActiveId(stored.activeAudioModelId, audioModels),
  };
}

/** The state a load sets from what is stored, and the writes it makes, in order. */
export function settleStoredSettings(
  stored: StoredSettings,
  telemetryDefaultEnabled: boolean,
): { settled: SettledSettings; writes: SettingsWrite[] } {
  const { providers, writes: providerWrites } = repairProviders(stored.providers);
  const { presets, writes: presetWrites } = repairPresets(stored.presets, providers);
  const activePolisherPresetId = pickActiveId(stored.activePolisherPresetId, presets);
  const activeMargletPresetId = pickActiveId(stored.activeMargletPresetId, presets);
  const audio = settleAudio(stored);
  const telemetryPreferenceResolved = typeof stored.telemetryPreference === "boolean";

  // Keys that are missing get their default; an id that names nothing is replaced in the state only.
  const defaults: SettingsWrite[] = [];
  if (absentOrEmpty(stored.activePolisherPresetId)) {
    defaults.push([SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID, activePolisherPresetId]);
  }
  if (absentOrEmpty(stored.activeMargletPresetId)) {
    defaults.push([SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID, activeMargletPresetId]);
  }
  if (audio.audioConfigDefaulted) defaults.push([SETTINGS_KEYS.AUDIO_CONFIG, audio.audioConfig]);
  if (audio.audioProvidersToWrite) {
    defaults.push([SETTINGS_KEYS.AUDIO_PROVIDERS, audio.audioProviders]);
  }
  if (audio.audioModelsDefaulted) defaults.push([SETTINGS_KEYS.AUDIO_MODELS, audio.audioModels]);
  if (absentOrEmpty(stored.activeAudioModelId)) {
    defaults.push([SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID, audio.activeAudioModelId]);
  }

  return {
    settled: {
      providers,
      presets,
      activePolisherPresetId,
      activeMargletPresetId,
      audioConfig: audio.audioConfig,
      audioProviders: audio.audioProviders,
      audioModels: audio.audioModels,
      activeAudioModelId: audio.activeAudioModelId,
      customPolishingPrompts: isObject(stored.customPolishingPrompts)
        ? (stored.customPolishingPrompts as Record<string, string>)
        : {},
      themeMode: THEME_MODES.includes(stored.themeMode as ThemeMode)
        ? (stored.themeMode as ThemeMode)
        : "system",
      telemetryEnabled: telemetryPreferenceResolved
        ? (stored.telemetryPreference as boolean)
        : telemetryDefaultEnabled,
      telemetryPreferenceResolved,
    },
    writes: [...providerWrites, ...presetWrites, ...defaults],
  };
}
