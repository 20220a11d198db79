// Which preset, provider and client a writing task uses, and the polishing language line.
// Everything is read from the settings anew on every call.
import type OpenAI from "openai";
import {
  SETTINGS_KEYS,
  SettingsService,
  type AiPreset,
  type AiProvider,
  type AudioModel,
} from "../settings";
import { createProviderClient, findProvider, readProviders } from "./providers";

export type PresetTask = "polisher" | "marglet";

const ACTIVE_PRESET_KEYS: Readonly<Record<PresetTask, string>> = {
  polisher: SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID,
  marglet: SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID,
};

async function readList<T>(key: string): Promise<T[]> {
  const value = await SettingsService.get<unknown>(key);
  return Array.isArray(value) ? (value as T[]) : [];
}

async function readPresets(): Promise<AiPreset[]> {
  return readList<AiPreset>(SETTINGS_KEYS.AI_PRESETS);
}

/**
 * The preset the setting names, or the first preset when the setting is empty. A setting naming a
 * preset that is gone fails: falling back would quietly send the text to another provider.
 */
export async function resolveActivePreset(task: PresetTask): Promise<AiPreset> {
  const [presets, active] = await Promise.all([
    readPresets(),
    SettingsService.get<unknown>(ACTIVE_PRESET_KEYS[task]),
  ]);
  const preset =
    typeof active === "string" && active !== ""
      ? presets.find((item) => item?.id === active)
      : presets[0];
  if (!preset) throw new Error(`No active ${task} preset configured`);
  return preset;
}

/** The preset with this id when one is given, else the active marglet preset. */
export async function resolveMargletPreset(presetId?: string | null): Promise<AiPreset> {
  if (!presetId) return resolveActivePreset("marglet");
  const preset = (await readPresets()).find((item) => item?.id === presetId);
  if (!preset) throw new Error(`Preset with id ${presetId} not found`);
  return preset;
}

export interface ResolvedModel {
  preset: AiPreset;
  provider: AiProvider;
  client: OpenAI;
}

/**
 * The preset's provider (key decrypted) and a new client for it. Given a preset still being read,
 * the providers are read alongside it rather than after it.
 */
export async function resolveModel(preset: AiPreset | Promise<AiPreset>): Promise<ResolvedModel> {
  if (!(preset instanceof Promise)) return resolveWith(preset, findProvider(preset.providerId));
  const providers = readProviders();
  providers.catch(() => {
    // Met below once the preset is known: a failed read of the preset is the one told.
  });
  const chosen = await preset;
  return resolveWith(chosen, findProvider(chosen.providerId, providers));
}

async function resolveWith(preset: AiPreset, found: Promise<AiProvider>): Promise<ResolvedModel> {
  const provider = await found;
  const client = await createProviderClient(provider);
  return { preset, provider, client };
}

const LANGUAGE_NAMES: Readonly<Record<string, string>> = {
  en: "English",
  de: "German",
  fr: "French",
  es: "Spanish",
  it: "Italian",
  pt: "Portuguese",
  nl: "Dutch",
  pl: "Polish",
  ru: "Russian",
  ja: "Japanese",
  zh: "Chinese",
  ko: "Korean",
  ar: "Arabic",
  hi: "Hindi",
  tr: "Turkish",
};

const UNKNOWN_LANGUAGE = "the same language as the input";

export const AUTO_LANGUAGE_LINE =
  "CRITICAL: Detect the language of the input text and write your output STRICTLY in that SAME language. NEVER translate or change the language.";

/** The line for a language code; "auto" asks the model to keep the input's language. */
export function languageLine(code: string): string {
  if (code === "auto") return AUTO_LANGUAGE_LINE;
  const name = Object.hasOwn(LANGUAGE_NAMES, code) ? LANGUAGE_NAMES[code]! : UNKNOWN_LANGUAGE;
  return `CRITICAL: Write your output STRICTLY in ${name}. NEVER translate or use a different language. The input is in ${name} and the output MUST be in ${name}.`;
}

/** The language of the active audio model, or "auto" when there is none or it names none. */
export async function activeAudioLanguage(): Promise<string> {
  const [activeId, models] = await Promise.all([
    SettingsService.get<unknown>(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID),
    readList<AudioModel>(SETTINGS_KEYS.AUDIO_MODELS),
  ]);
  const model = models.find((item) => item?.id === activeId);
  const language = model?.language;
  return typeof language === "string" && language !== "" ? language : "auto";
}
