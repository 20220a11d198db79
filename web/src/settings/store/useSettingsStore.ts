// The page's one in-memory copy of the settings. Every read and write goes through
// `window.electronAPI.settings`, so API keys are seen masked.
import { create } from "zustand";
import type { ProviderValidationResult } from "../../ai/providers/types";
import type { ThemeMode } from "../../compat/app";
import type { LocalLlmStatus } from "../../local-llm/client";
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
  ValidatedModel,
} from "../types";
import { generateSettingsItemId } from "./ids";
import { computeReadiness, getActiveWhisperModelFile, type Readiness } from "./readiness";

export const DEFAULT_LOCAL_MODEL_FILE = "gemma-4-E4B-it-Q4_K_M.gguf";

const THEME_MODES: readonly ThemeMode[] = ["light", "dark", "system"];

export interface SettingsData {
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
  telemetryDefaultEnabled: boolean;
  localLlmServer: LocalLlmStatus;
  isLoading: boolean;
  isInitialized: boolean;
  whisperReady: boolean;
  llmReady: boolean;
  appReady: boolean;
}

export interface SettingsActions {
  init(force?: boolean): Promise<void>;
  refreshWhisperReady(): Promise<void>;
  refreshLocalLlmStatus(): Promise<void>;
  refreshLlmReady(): Promise<void>;
  addProvider(provider: Omit<AiProvider, "id">): Promise<void>;
  updateProvider(id: string, patch: Partial<AiProvider>): Promise<void>;
  deleteProvider(id: string): Promise<void>;
  addPreset(preset: Omit<AiPreset, "id">): Promise<void>;
  updatePreset(id: string, patch: Partial<AiPreset>): Promise<void>;
  deletePreset(id: string): Promise<void>;
  setActivePolisherPresetId(id: string): Promise<void>;
  setActiveMargletPresetId(id: string): Promise<void>;
  setAudioConfig(config: AudioConfig): Promise<void>;
  addAudioProvider(provider: Omit<AudioProvider, "id">): Promise<void>;
  updateAudioProvider(id: string, patch: Partial<AudioProvider>): Promise<void>;
  deleteAudioProvider(id: string): Promise<void>;
  addAudioModel(model: Omit<AudioModel, "id">): Promise<void>;
  updateAudioModel(id: string, patch: Partial<AudioModel>): Promise<void>;
  deleteAudioModel(id: string): Promise<void>;
  setActiveAudioModelId(id: string): Promise<void>;
  setThemeMode(mode: ThemeMode): Promise<void>;
  setTelemetryEnabled(enabled: boolean, source?: string): Promise<void>;
  setCustomPolishingPrompt(styleId: string, prompt: string): Promise<void>;
  resetCustomPolishingPrompt(styleId: string): Promise<void>;
  /** Records a successful test of one model of a provider, which a cloud preset needs to be ready. */
  recordModelValidation(providerId: string, modelId: string, entry: ValidatedModel): Promise<void>;
  /**
   * Tests the preset's provider with the preset's model (a local preset: its server) and, when a
   * remote model answered, records it. A failed request rejects with the provider's error.
   */
  testPresetConnection(presetId: string): Promise<ProviderValidationResult>;
}

export type SettingsState = SettingsData & SettingsActions;

export const initialLocalLlmStatus = (): LocalLlmStatus => ({
  status: "idle",
  url: null,
  modelFile: null,
  error: null,
});

function initialData(): SettingsData {
  return {
    providers: [],
    presets: [],
    activePolisherPresetId: "",
    activeMargletPresetId: "",
    audioConfig: { ...DEFAULT_AUDIO_CONFIG },
    audioProviders: DEFAULT_AUDIO_PROVIDERS.map((item) => ({ ...item })),
    audioModels: DEFAULT_AUDIO_MODELS.map((item) => ({ ...item })),
    activeAudioModelId: DEFAULT_AUDIO_MODELS[0]?.id ?? "",
    customPolishingPrompts: {},
    themeMode: "system",
    telemetryEnabled: true,
    telemetryPreferenceResolved: false,
    telemetryDefaultEnabled: true,
    localLlmServer: initialLocalLlmStatus(),
    isLoading: false,
    isInitialized: false,
    whisperReady: false,
    llmReady: false,
    appReady: false,
  };
}

const api = () => window.electronAPI;
const getSetting = <T>(key: string) => api().settings.get(key) as Promise<T | null>;
const setSetting = (key: string, value: unknown) => api().settings.set(key, value);

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const asList = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const inLocalCatalogue = (file: unknown) =>
  typeof file === "string" && Object.hasOwn(LOCAL_LLM_MODELS, file);

/** The stored id when it names an item, else the first item's id, else "". */
function pickActiveId(stored: unknown, items: readonly { id: string }[]): string {
  if (typeof stored === "string" && stored !== "" && items.some((item) => item.id === stored)) {
    return stored;
  }
  return items[0]?.id ?? "";
}

const absentOrEmpty = (stored: unknown) => stored === null || stored === "";

// The server status subscription is made once per page, at the first successful load.
let subscribedToServerStatus = false;

/** Test support: a fresh page as far as this module's state goes. */
export function resetSettingsStoreForTests(): void {
  subscribedToServerStatus = false;
  useSettingsStore.setState(initialData());
}

export const useSettingsStore = create<SettingsState>()((set, get) => {
  /** Readiness of the current state with some fields replaced. */
  const readinessOf = (over: Partial<SettingsData>): Promise<Readiness> =>
    computeReadiness({ ...get(), ...over });

  /**
   * The shared action pattern: capture what changes, compute readiness first where asked, change
   * the state, write; on a failed write log, put the captured values back and rethrow.
   */
  async function change(
    next: Partial<SettingsData>,
    options: { message: string; readiness?: boolean; write: () => Promise<void> },
  ): Promise<void> {
    const state = get();
    const captured = Object.fromEntries(
      Object.keys(next).map((key) => [key, state[key as keyof SettingsData]]),
    ) as Partial<SettingsData>;
    const readiness = options.readiness ? await readinessOf(next) : {};
    set({ ...next, ...readiness });
    try {
      await options.write();
    } catch (error) {
      console.error(options.message, error);
      set(captured);
      if (options.readiness) {
        try {
          set(await readinessOf({}));
        } catch (readinessError) {
          // The values are back; readiness stays as it was rather than hiding the write's error.
          console.error(options.message, readinessError);
        }
      }
      throw error;
    }
  }

  async function load(): Promise<void> {
    // 1. Providers, with the repairs of values earlier versions wrote.
    const storedProviders = asList<AiProvider>(
      await getSetting<unknown>(SETTINGS_KEYS.AI_PROVIDERS),
    );
    let repairedType = false;
    const afterA = storedProviders.map((provider) => {
      if ((provider?.type as string) !== "openai") return provider;
      repairedType = true;
      return { ...provider, type: "openai_compat" as const };
    });
    let repairedLocal = false;
    const providers = afterA.map((provider) => {
      if (provider?.type !== "local_llama" || inLocalCatalogue(provider.modelFile)) return provider;
      repairedLocal = true;
      return { ...provider, modelFile: DEFAULT_LOCAL_MODEL_FILE, baseURL: "", apiKey: "" };
    });
    if (repairedType) await setSetting(SETTINGS_KEYS.AI_PROVIDERS, afterA);
    if (repairedLocal) await setSetting(SETTINGS_KEYS.AI_PROVIDERS, providers);

    // 2. Presets of a local provider whose model is outside the catalogue get the default model.
    const storedPresets = asList<AiPreset>(await getSetting<unknown>(SETTINGS_KEYS.AI_PRESETS));
    const isLocalOutside = (preset: AiPreset, list: readonly AiProvider[]) =>
      list.find((provider) => provider?.id === preset?.providerId)?.type === "local_llama" &&
      !inLocalCatalogue(preset.modelId);
    let presets = storedPresets;
    if (storedPresets.some((preset) => isLocalOutside(preset, afterA))) {
      const name = LOCAL_LLM_MODELS[DEFAULT_LOCAL_MODEL_FILE]!.name;
      presets = storedPresets.map((preset) =>
        isLocalOutside(preset, providers)
          ? { ...preset, modelId: DEFAULT_LOCAL_MODEL_FILE, name }
          : preset,
      );
      await setSetting(SETTINGS_KEYS.AI_PRESETS, presets);
    }

    // 3. Active preset ids.
    const storedPolisherId = await getSetting<unknown>(SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID);
    const storedMargletId = await getSetting<unknown>(SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID);
    const activePolisherPresetId = pickActiveId(storedPolisherId, presets);
    const activeMargletPresetId = pickActiveId(storedMargletId, presets);

    // 4.-6. Audio.
    const storedAudioConfig = await getSetting<AudioConfig>(SETTINGS_KEYS.AUDIO_CONFIG);
    const audioConfig = storedAudioConfig ?? { ...DEFAULT_AUDIO_CONFIG };

    const storedAudioProviders = asList<AudioProvider>(
      await getSetting<unknown>(SETTINGS_KEYS.AUDIO_PROVIDERS),
    );
    let audioTypeChanged = false;
    const rewrittenAudioProviders = storedAudioProviders.map((provider) => {
      if ((provider?.type as string) !== "groq_api") return provider;
      audioTypeChanged = true;
      return { ...provider, type: "openai_api" as const };
    });
    const audioProvidersDefaulted = storedAudioProviders.length === 0;
    const audioProviders = audioProvidersDefaulted
      ? DEFAULT_AUDIO_PROVIDERS.map((item) => ({ ...item }))
      : rewrittenAudioProviders;

    const storedAudioModels = asList<AudioModel>(
      await getSetting<unknown>(SETTINGS_KEYS.AUDIO_MODELS),
    );
    const audioModelsDefaulted = storedAudioModels.length === 0;
    const audioModels = audioModelsDefaulted
      ? DEFAULT_AUDIO_MODELS.map((item) => ({ ...item }))
      : storedAudioModels;
    const storedAudioModelId = await getSetting<unknown>(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID);
    const activeAudioModelId = pickActiveId(storedAudioModelId, audioModels);

    // 7. Prompts and theme.
    const storedPrompts = await getSetting<unknown>(SETTINGS_KEYS.CUSTOM_POLISHING_PROMPTS);
    const customPolishingPrompts = isObject(storedPrompts)
      ? (storedPrompts as Record<string, string>)
      : {};
    const storedTheme = await getSetting<unknown>(SETTINGS_KEYS.THEME_MODE);
    const themeMode = THEME_MODES.includes(storedTheme as ThemeMode)
      ? (storedTheme as ThemeMode)
      : "system";

    // 8. Telemetry: only a boolean answers the question.
    const preference = await api().telemetry.getPreference();
    const telemetryPreferenceResolved = typeof preference === "boolean";
    const telemetryEnabled = telemetryPreferenceResolved
      ? preference
      : get().telemetryDefaultEnabled;

    // 9. Defaults of missing keys. An id that names nothing is replaced in the state only.
    if (absentOrEmpty(storedPolisherId)) {
      await setSetting(SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID, activePolisherPresetId);
    }
    if (absentOrEmpty(storedMargletId)) {
      await setSetting(SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID, activeMargletPresetId);
    }
    if (storedAudioConfig === null) await setSetting(SETTINGS_KEYS.AUDIO_CONFIG, audioConfig);
    if (audioProvidersDefaulted || audioTypeChanged) {
      await setSetting(SETTINGS_KEYS.AUDIO_PROVIDERS, audioProviders);
    }
    if (audioModelsDefaulted) await setSetting(SETTINGS_KEYS.AUDIO_MODELS, audioModels);
    if (absentOrEmpty(storedAudioModelId)) {
      await setSetting(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID, activeAudioModelId);
    }

    // 10.-12. Readiness.
    const whisperReady = await api().models.hasWhisperModel(
      getActiveWhisperModelFile(audioModels, activeAudioModelId, audioProviders),
    );
    let localLlmServer: LocalLlmStatus;
    try {
      localLlmServer = await api().localLlm.status();
    } catch {
      localLlmServer = initialLocalLlmStatus();
    }
    const readiness = await computeReadiness({
      presets,
      providers,
      activePolisherPresetId,
      activeMargletPresetId,
      whisperReady,
      localLlmServer,
    });

    // 13. All at once.
    set({
      providers,
      presets,
      activePolisherPresetId,
      activeMargletPresetId,
      audioConfig,
      audioProviders,
      audioModels,
      activeAudioModelId,
      customPolishingPrompts,
      themeMode,
      telemetryEnabled,
      telemetryPreferenceResolved,
      localLlmServer,
      whisperReady,
      ...readiness,
      isLoading: false,
      isInitialized: true,
    });

    // 14. Server status events, once per page.
    if (!subscribedToServerStatus) {
      subscribedToServerStatus = true;
      api().localLlm.onStatusChanged((_event, status) => {
        set({ localLlmServer: status });
        get()
          .refreshLlmReady()
          .catch((error: unknown) => console.error("Failed to refresh LLM readiness:", error));
      });
    }
  }

  return {
    ...initialData(),

    async init(force = false) {
      if (get().isInitialized && !force) return;
      set({ isLoading: true });
      try {
        await load();
      } catch (error) {
        console.error("Failed to initialize settings:", error);
        set({ isLoading: false, isInitialized: true });
      }
    },

    async refreshWhisperReady() {
      const state = get();
      const whisperReady = await api().models.hasWhisperModel(
        getActiveWhisperModelFile(
          state.audioModels,
          state.activeAudioModelId,
          state.audioProviders,
        ),
      );
      set({ whisperReady, ...(await readinessOf({ whisperReady })) });
    },

    async refreshLocalLlmStatus() {
      const localLlmServer = await api().localLlm.status();
      set({ localLlmServer, ...(await readinessOf({ localLlmServer })) });
    },

    async refreshLlmReady() {
      set(await readinessOf({}));
    },

    async addProvider(provider) {
      const providers = [
        ...get().providers,
        { ...provider, id: generateSettingsItemId("provider") },
      ];
      await change(
        { providers },
        {
          message: "Failed to save provider:",
          readiness: true,
          write: () => setSetting(SETTINGS_KEYS.AI_PROVIDERS, providers),
        },
      );
    },

    async updateProvider(id, patch) {
      const current = get().providers;
      const index = current.findIndex((item) => item.id === id);
      if (index < 0) {
        console.error(`Provider with id ${id} not found`);
        return;
      }
      const before = current[index]!;
      const merged: AiProvider = { ...before, ...patch, id: before.id };
      const connectionChanged = (["type", "baseURL", "apiKey", "modelFile"] as const).some(
        (field) => merged[field] !== before[field],
      );
      if (connectionChanged) delete merged.validatedModels;
      const providers = current.map((item, i) => (i === index ? merged : item));
      await change(
        { providers },
        {
          message: "Failed to save provider:",
          readiness: true,
          write: () => setSetting(SETTINGS_KEYS.AI_PROVIDERS, providers),
        },
      );
    },

    async deleteProvider(id) {
      const state = get();
      if (state.presets.some((preset) => preset.providerId === id)) {
        throw new Error(
          "Cannot delete provider that is used by a preset. Please update or delete the preset first.",
        );
      }
      const providers = state.providers.filter((item) => item.id !== id);
      await change(
        { providers },
        {
          message: "Failed to delete provider:",
          readiness: true,
          write: () => setSetting(SETTINGS_KEYS.AI_PROVIDERS, providers),
        },
      );
    },

    async addPreset(preset) {
      const presets = [...get().presets, { ...preset, id: generateSettingsItemId("preset") }];
      await change(
        { presets },
        {
          message: "Failed to save preset:",
          readiness: true,
          write: () => setSetting(SETTINGS_KEYS.AI_PRESETS, presets),
        },
      );
    },

    async updatePreset(id, patch) {
      const current = get().presets;
      const index = current.findIndex((item) => item.id === id);
      if (index < 0) {
        console.error(`Preset with id ${id} not found`);
        return;
      }
      const presets = current.map((item, i) => (i === index ? { ...item, ...patch, id } : item));
      await change(
        { presets },
        {
          message: "Failed to save preset:",
          readiness: true,
          write: () => setSetting(SETTINGS_KEYS.AI_PRESETS, presets),
        },
      );
    },

    async deletePreset(id) {
      const state = get();
      const presets = state.presets.filter((item) => item.id !== id);
      if (presets.length === 0) throw new Error("Cannot delete the last preset");
      const replacement = presets[0]!.id;
      const polisher =
        state.activePolisherPresetId === id ? replacement : state.activePolisherPresetId;
      const marglet =
        state.activeMargletPresetId === id ? replacement : state.activeMargletPresetId;
      await change(
        { presets, activePolisherPresetId: polisher, activeMargletPresetId: marglet },
        {
          message: "Failed to delete preset:",
          readiness: true,
          write: async () => {
            await setSetting(SETTINGS_KEYS.AI_PRESETS, presets);
            if (polisher !== state.activePolisherPresetId) {
              await setSetting(SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID, polisher);
            }
            if (marglet !== state.activeMargletPresetId) {
              await setSetting(SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID, marglet);
            }
          },
        },
      );
    },

    async setActivePolisherPresetId(id) {
      if (!get().presets.some((item) => item.id === id)) {
        console.error(`Preset with id ${id} not found`);
        return;
      }
      await change(
        { activePolisherPresetId: id },
        {
          message: "Failed to save active polisher preset id:",
          readiness: true,
          write: () => setSetting(SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID, id),
        },
      );
    },

    async setActiveMargletPresetId(id) {
      if (!get().presets.some((item) => item.id === id)) {
        console.error(`Preset with id ${id} not found`);
        return;
      }
      await change(
        { activeMargletPresetId: id },
        {
          message: "Failed to save active marglet preset id:",
          readiness: true,
          write: () => setSetting(SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID, id),
        },
      );
    },

    async setAudioConfig(config) {
      await change(
        { audioConfig: config },
        {
          message: "Failed to save audio config:",
          write: () => setSetting(SETTINGS_KEYS.AUDIO_CONFIG, config),
        },
      );
    },

    async addAudioProvider(provider) {
      const audioProviders = [
        ...get().audioProviders,
        { ...provider, id: generateSettingsItemId("audio-provider") },
      ];
      await change(
        { audioProviders },
        {
          message: "Failed to save audio provider:",
          write: () => setSetting(SETTINGS_KEYS.AUDIO_PROVIDERS, audioProviders),
        },
      );
    },

    async updateAudioProvider(id, patch) {
      const current = get().audioProviders;
      if (!current.some((item) => item.id === id)) {
        console.error(`Audio provider with id ${id} not found`);
        return;
      }
      const audioProviders = current.map((item) =>
        item.id === id ? { ...item, ...patch, id } : item,
      );
      await change(
        { audioProviders },
        {
          message: "Failed to save audio provider:",
          write: () => setSetting(SETTINGS_KEYS.AUDIO_PROVIDERS, audioProviders),
        },
      );
    },

    async deleteAudioProvider(id) {
      const state = get();
      if (state.audioModels.some((model) => model.providerId === id)) {
        throw new Error(
          "Cannot delete audio provider that is used by a model. Please update or delete the model first.",
        );
      }
      const audioProviders = state.audioProviders.filter((item) => item.id !== id);
      await change(
        { audioProviders },
        {
          message: "Failed to delete audio provider:",
          write: () => setSetting(SETTINGS_KEYS.AUDIO_PROVIDERS, audioProviders),
        },
      );
    },

    async addAudioModel(model) {
      const audioModels = [
        ...get().audioModels,
        { ...model, id: generateSettingsItemId("audio-model") },
      ];
      await change(
        { audioModels },
        {
          message: "Failed to save audio model:",
          write: () => setSetting(SETTINGS_KEYS.AUDIO_MODELS, audioModels),
        },
      );
    },

    async updateAudioModel(id, patch) {
      const current = get().audioModels;
      if (!current.some((item) => item.id === id)) {
        console.error(`Audio model with id ${id} not found`);
        return;
      }
      const audioModels = current.map((item) =>
        item.id === id ? { ...item, ...patch, id } : item,
      );
      await change(
        { audioModels },
        {
          message: "Failed to save audio model:",
          write: async () => {
            await setSetting(SETTINGS_KEYS.AUDIO_MODELS, audioModels);
            await get().refreshWhisperReady();
          },
        },
      );
    },

    async deleteAudioModel(id) {
      const state = get();
      const audioModels = state.audioModels.filter((item) => item.id !== id);
      if (audioModels.length === 0) throw new Error("Cannot delete the last audio model");
      const activeAudioModelId =
        state.activeAudioModelId === id ? audioModels[0]!.id : state.activeAudioModelId;
      await change(
        { audioModels, activeAudioModelId },
        {
          message: "Failed to delete audio model:",
          write: async () => {
            await setSetting(SETTINGS_KEYS.AUDIO_MODELS, audioModels);
            if (activeAudioModelId !== state.activeAudioModelId) {
              await setSetting(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID, activeAudioModelId);
            }
            await get().refreshWhisperReady();
          },
        },
      );
    },

    async setActiveAudioModelId(id) {
      if (!get().audioModels.some((item) => item.id === id)) {
        console.error(`Audio model with id ${id} not found`);
        return;
      }
      await change(
        { activeAudioModelId: id },
        {
          message: "Failed to save active audio model id:",
          write: async () => {
            await setSetting(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID, id);
            await get().refreshWhisperReady();
          },
        },
      );
    },

    async setThemeMode(mode) {
      await change(
        { themeMode: mode },
        {
          message: "Failed to save theme mode:",
          write: () => setSetting(SETTINGS_KEYS.THEME_MODE, mode),
        },
      );
    },

    async setTelemetryEnabled(enabled, source = "settings") {
      await change(
        { telemetryEnabled: enabled, telemetryPreferenceResolved: true },
        {
          message: "Failed to save telemetry preference:",
          write: async () => {
            await api().telemetry.setPreference(enabled, source);
          },
        },
      );
    },

    async setCustomPolishingPrompt(styleId, prompt) {
      const customPolishingPrompts = { ...get().customPolishingPrompts, [styleId]: prompt };
      await change(
        { customPolishingPrompts },
        {
          message: "Failed to save custom polishing prompt:",
          write: () => setSetting(SETTINGS_KEYS.CUSTOM_POLISHING_PROMPTS, customPolishingPrompts),
        },
      );
    },

    async resetCustomPolishingPrompt(styleId) {
      const customPolishingPrompts = { ...get().customPolishingPrompts };
      delete customPolishingPrompts[styleId];
      await change(
        { customPolishingPrompts },
        {
          message: "Failed to reset custom polishing prompt:",
          write: () => setSetting(SETTINGS_KEYS.CUSTOM_POLISHING_PROMPTS, customPolishingPrompts),
        },
      );
    },

    async recordModelValidation(providerId, modelId, entry) {
      const current = get().providers;
      if (!current.some((item) => item.id === providerId)) {
        console.error(`Provider with id ${providerId} not found`);
        return;
      }
      const providers = current.map((item) =>
        item.id === providerId
          ? { ...item, validatedModels: { ...item.validatedModels, [modelId]: { ...entry } } }
          : item,
      );
      await change(
        { providers },
        {
          message: "Failed to save provider:",
          readiness: true,
          write: () => setSetting(SETTINGS_KEYS.AI_PROVIDERS, providers),
        },
      );
    },

    async testPresetConnection(presetId) {
      const state = get();
      const preset = state.presets.find((item) => item.id === presetId);
      if (!preset) throw new Error(`Preset with id ${presetId} not found`);
      const provider = state.providers.find((item) => item.id === preset.providerId);
      if (!provider) throw new Error(`Provider with id ${preset.providerId} not found`);
      const { validatedModels: _validated, ...config } = provider;
      if (provider.type === "local_llama") return api().ai.validateProviderConfig(config);

      const result = await api().ai.testProviderModel(config, preset.modelId);
      // Record only when the provider still has the connection settings that were tested.
      const now = get().providers.find((item) => item.id === provider.id);
      const unchanged =
        now !== undefined &&
        (["type", "baseURL", "apiKey"] as const).every((field) => now[field] === provider[field]);
      if (result.ok && result.validationMethod && result.configHash && unchanged) {
        await get().recordModelValidation(provider.id, preset.modelId, {
          validationMethod: result.validationMethod,
          configHash: result.configHash,
        });
      }
      return {
        ok: result.ok,
        message: result.message,
        models: result.models,
        suggestedModelId: result.suggestedModelId,
      };
    },
  };
});
