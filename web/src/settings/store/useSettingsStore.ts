// The page's one in-memory copy of the settings. Every read and write goes through
// `window.electronAPI.settings`, so API keys are seen masked.
import { create } from "zustand";
import { reportWriteFailure, reportWriteSuccess } from "../../data/writeFailures";
import {
  DEFAULT_AUDIO_CONFIG,
  DEFAULT_AUDIO_MODELS,
  DEFAULT_AUDIO_PROVIDERS,
  SETTINGS_KEYS,
} from "../constants";
import type {
  AiPreset,
  AiProvider,
  AudioConfig,
  AudioModel,
  AudioProvider,
  LocalLlmStatus,
  ProviderValidationResult,
  ThemeMode,
  ValidatedModel,
} from "../types";
import { generateSettingsItemId, type SettingsItemKind } from "./ids";
import { computeReadiness, getActiveWhisperModelFile, type Readiness } from "./readiness";
import {
  settleStoredSettings,
  type SettledSettings,
  type SettingsWrite,
  type StoredSettings,
} from "./settle";

export { DEFAULT_LOCAL_MODEL_FILE } from "./settle";

/** What a load settles from the stored values, and the state only the page holds. */
export interface SettingsData extends SettledSettings {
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

/** Every value a load starts from, all asked for at once: none depends on another. */
async function readStoredSettings(): Promise<StoredSettings> {
  const [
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
    telemetryPreference,
  ] = await Promise.all([
    getSetting<unknown>(SETTINGS_KEYS.AI_PROVIDERS),
    getSetting<unknown>(SETTINGS_KEYS.AI_PRESETS),
    getSetting<unknown>(SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID),
    getSetting<unknown>(SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID),
    getSetting<AudioConfig>(SETTINGS_KEYS.AUDIO_CONFIG),
    getSetting<unknown>(SETTINGS_KEYS.AUDIO_PROVIDERS),
    getSetting<unknown>(SETTINGS_KEYS.AUDIO_MODELS),
    getSetting<unknown>(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID),
    getSetting<unknown>(SETTINGS_KEYS.CUSTOM_POLISHING_PROMPTS),
    getSetting<unknown>(SETTINGS_KEYS.THEME_MODE),
    api().telemetry.getPreference(),
  ]);
  return {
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
    telemetryPreference,
  };
}

/** The lists of items with ids, each kept under one settings key. */
type ListField = "providers" | "presets" | "audioProviders" | "audioModels";
type ItemOf<F extends ListField> = SettingsData[F][number];
type ActiveIdField = "activePolisherPresetId" | "activeMargletPresetId" | "activeAudioModelId";

/** How one list's add, update and delete actions differ from the others'. */
interface ListRules<F extends ListField> {
  field: F;
  key: string;
  idKind: SettingsItemKind;
  /** "provider", "audio model": in the failure messages. */
  noun: string;
  /** "Provider", "Audio model": in the message for an id that names nothing. */
  notFound: string;
  /** Whether a change can change the presets' readiness. */
  readiness?: boolean;
  /** Whether an update or a deletion can change the active speech model's file. */
  refreshesWhisper?: boolean;
  /** Changes to the merged item beyond the patch. */
  afterMerge?: (before: ItemOf<F>, merged: ItemOf<F>) => void;
  /** The reason a deletion is refused while another list still uses the item. */
  inUse?: (state: SettingsData, id: string) => string | null;
  /** Refused when it would leave the list empty. */
  lastItemError?: string;
  /** Active ids that move to the first remaining item when theirs is deleted, and their keys. */
  activeIds?: readonly { field: ActiveIdField; key: string }[];
}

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
      reportWriteSuccess("settings");
    } catch (error) {
      console.error(options.message, error);
      reportWriteFailure("settings", error);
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
    const { settled, writes } = settleStoredSettings(
      await readStoredSettings(),
      get().telemetryDefaultEnabled,
    );
    for (const [key, value] of writes) await setSetting(key, value);

    const whisperReady = await api().models.hasWhisperModel(
      getActiveWhisperModelFile(
        settled.audioModels,
        settled.activeAudioModelId,
        settled.audioProviders,
      ),
    );
    let localLlmServer: LocalLlmStatus;
    try {
      localLlmServer = await api().localLlm.status();
    } catch (error) {
      console.warn("Failed to read the local model server's status:", error);
      localLlmServer = initialLocalLlmStatus();
    }
    const readiness = await computeReadiness({ ...settled, whisperReady, localLlmServer });
    set({
      ...settled,
      localLlmServer,
      whisperReady,
      ...readiness,
      isLoading: false,
      isInitialized: true,
    });
    subscribeToServerStatus();
  }

  // The load under way, which a second call (not forced) waits for instead of reading again.
  let pendingInit: Promise<void> | null = null;

  async function initOnce(): Promise<void> {
    set({ isLoading: true });
    try {
      await load();
    } catch (error) {
      console.error("Failed to initialize settings:", error);
      set({ isLoading: false, isInitialized: true });
    }
  }

  /** Server status events follow the store, subscribed once per page. */
  function subscribeToServerStatus(): void {
    if (subscribedToServerStatus) return;
    subscribedToServerStatus = true;
    api().localLlm.onStatusChanged((_event, status) => {
      set({ localLlmServer: status });
      get()
        .refreshLlmReady()
        .catch((error: unknown) => console.error("Failed to refresh LLM readiness:", error));
    });
  }

  /** The add, update and delete actions of one list. */
  function listActions<F extends ListField>(rules: ListRules<F>) {
    const listOf = (state: SettingsData) => state[rules.field] as ItemOf<F>[];
    const writeList = (items: ItemOf<F>[]) => setSetting(rules.key, items);
    return {
      async add(item: Omit<ItemOf<F>, "id">): Promise<void> {
        const items = [...listOf(get()), { ...item, id: generateSettingsItemId(rules.idKind) }];
        await change(
          { [rules.field]: items },
          {
            message: `Failed to save ${rules.noun}:`,
            readiness: rules.readiness,
            write: () => writeList(items as ItemOf<F>[]),
          },
        );
      },

      async update(id: string, patch: Partial<ItemOf<F>>): Promise<void> {
        const current = listOf(get());
        const index = current.findIndex((item) => item.id === id);
        if (index < 0) {
          console.error(`${rules.notFound} with id ${id} not found`);
          return;
        }
        const before = current[index]!;
        const merged = { ...before, ...patch, id: before.id } as ItemOf<F>;
        rules.afterMerge?.(before, merged);
        const items = current.map((item, i) => (i === index ? merged : item));
        await change(
          { [rules.field]: items },
          {
            message: `Failed to save ${rules.noun}:`,
            readiness: rules.readiness,
            write: async () => {
              await writeList(items);
              if (rules.refreshesWhisper) await get().refreshWhisperReady();
            },
          },
        );
      },

      async remove(id: string): Promise<void> {
        const state = get();
        const refusal = rules.inUse?.(state, id);
        if (refusal) throw new Error(refusal);
        const items = listOf(state).filter((item) => item.id !== id);
        if (rules.lastItemError && items.length === 0) throw new Error(rules.lastItemError);
        const next: Partial<SettingsData> = { [rules.field]: items };
        const moved: SettingsWrite[] = [];
        for (const active of rules.activeIds ?? []) {
          if (state[active.field] !== id) continue;
          next[active.field] = items[0]!.id;
          moved.push([active.key, items[0]!.id]);
        }
        await change(next, {
          message: `Failed to delete ${rules.noun}:`,
          readiness: rules.readiness,
          write: async () => {
            await writeList(items);
            for (const [key, value] of moved) await setSetting(key, value);
            if (rules.refreshesWhisper) await get().refreshWhisperReady();
          },
        });
      },
    };
  }

  const providerActions = listActions({
    field: "providers",
    key: SETTINGS_KEYS.AI_PROVIDERS,
    idKind: "provider",
    noun: "provider",
    notFound: "Provider",
    readiness: true,
    afterMerge: (before, merged) => {
      // A test of another connection says nothing about this one.
      const connectionChanged = (["type", "baseURL", "apiKey", "modelFile"] as const).some(
        (field) => merged[field] !== before[field],
      );
      if (connectionChanged) delete merged.validatedModels;
    },
    inUse: (state, id) =>
      state.presets.some((preset) => preset.providerId === id)
        ? "Cannot delete provider that is used by a preset. Please update or delete the preset first."
        : null,
  });
  const presetActions = listActions({
    field: "presets",
    key: SETTINGS_KEYS.AI_PRESETS,
    idKind: "preset",
    noun: "preset",
    notFound: "Preset",
    readiness: true,
    lastItemError: "Cannot delete the last preset",
    activeIds: [
      { field: "activePolisherPresetId", key: SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID },
      { field: "activeMargletPresetId", key: SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID },
    ],
  });
  const audioProviderActions = listActions({
    field: "audioProviders",
    key: SETTINGS_KEYS.AUDIO_PROVIDERS,
    idKind: "audio-provider",
    noun: "audio provider",
    notFound: "Audio provider",
    inUse: (state, id) =>
      state.audioModels.some((model) => model.providerId === id)
        ? "Cannot delete audio provider that is used by a model. Please update or delete the model first."
        : null,
  });
  const audioModelActions = listActions({
    field: "audioModels",
    key: SETTINGS_KEYS.AUDIO_MODELS,
    idKind: "audio-model",
    noun: "audio model",
    notFound: "Audio model",
    refreshesWhisper: true,
    lastItemError: "Cannot delete the last audio model",
    activeIds: [{ field: "activeAudioModelId", key: SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID }],
  });

  return {
    ...initialData(),

    async init(force = false) {
      if (get().isInitialized && !force) return;
      // The boot starts the first load; the shell's own call then waits for that one.
      if (pendingInit && !force) return pendingInit;
      const run = initOnce();
      pendingInit = run;
      try {
        await run;
      } finally {
        if (pendingInit === run) pendingInit = null;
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

    addProvider: providerActions.add,
    updateProvider: providerActions.update,
    deleteProvider: providerActions.remove,
    addPreset: presetActions.add,
    updatePreset: presetActions.update,
    deletePreset: presetActions.remove,
    addAudioProvider: audioProviderActions.add,
    updateAudioProvider: audioProviderActions.update,
    deleteAudioProvider: audioProviderActions.remove,
    addAudioModel: audioModelActions.add,
    updateAudioModel: audioModelActions.update,
    deleteAudioModel: audioModelActions.remove,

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
      // The question counts as answered only once the answer is stored: the onboarding waits for that.
      await change(
        { telemetryEnabled: enabled },
        {
          message: "Failed to save telemetry preference:",
          write: async () => {
            await api().telemetry.setPreference(enabled, source);
            set({ telemetryPreferenceResolved: true });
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
