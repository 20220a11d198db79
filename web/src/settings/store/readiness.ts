// Is a speech model in place, and is every active language-model preset usable?
import { computeProviderConfigHash } from "../providerConfigHash";
import type { LocalLlmStatus } from "../types";
import { LOCAL_LLM_MODELS, WHISPER_MODELS } from "../constants";
import { isMaskedApiKey } from "../services/secrets";
import type { AiPreset, AiProvider, AudioModel, AudioProvider } from "../types";

export interface ReadinessInput {
  presets: readonly AiPreset[];
  providers: readonly AiProvider[];
  activePolisherPresetId: string;
  activeMargletPresetId: string;
  whisperReady: boolean;
  localLlmServer: LocalLlmStatus;
}

export interface Readiness {
  llmReady: boolean;
  appReady: boolean;
}

const has = (record: object | undefined, key: string) =>
  record !== undefined && record !== null && Object.hasOwn(record, key);

function checkLocalLlmStatus(file: string): Promise<{ downloaded: boolean }> {
  return window.electronAPI.models.checkLocalLlmStatus(file);
}

/** The speech model file whose presence makes the app ready; undefined means "any speech model". */
export function getActiveWhisperModelFile(
  audioModels: readonly AudioModel[],
  activeAudioModelId: string,
  audioProviders: readonly AudioProvider[],
): string | undefined {
  const model = audioModels.find((item) => item.id === activeAudioModelId);
  if (!model || typeof model.modelId !== "string" || !has(WHISPER_MODELS, model.modelId)) {
    return undefined;
  }
  const provider = audioProviders.find((item) => item.id === model.providerId);
  return provider?.type === "whisper_local" ? model.modelId : undefined;
}

export async function isPresetReady(
  preset: AiPreset | undefined,
  providers: readonly AiProvider[],
  server: LocalLlmStatus,
): Promise<boolean> {
  if (!preset || typeof preset.modelId !== "string" || preset.modelId.trim() === "") return false;
  const provider = providers.find((item) => item.id === preset.providerId);
  if (!provider) return false;

  if (provider.type === "local_llama") {
    const file = provider.modelFile;
    if (!file || !has(LOCAL_LLM_MODELS, file) || file !== preset.modelId) return false;
    // An error of the server with another file says nothing about this one.
    if (server.status === "error" && server.modelFile === file) return false;
    return (await checkLocalLlmStatus(file)).downloaded === true;
  }

  if ((provider.baseURL ?? "").trim() === "") return false;
  const key = provider.apiKey ?? "";
  if (provider.type !== "ollama" && key.trim() === "") return false;
  const entry = has(provider.validatedModels, preset.modelId)
    ? provider.validatedModels![preset.modelId]
    : undefined;
  if (!entry?.validationMethod) return false;
  // The store never sees a stored key, so a masked one cannot be hashed; the entry was removed
  // whenever the connection settings changed.
  if (isMaskedApiKey(key)) return true;
  return (
    entry.configHash ===
    computeProviderConfigHash({
      providerType: provider.type,
      baseURL: provider.baseURL,
      apiKey: key,
      modelId: preset.modelId,
    })
  );
}

/** The active preset ids, each tested once, in order, stopping at the first that is not ready. */
export async function computeReadiness(state: ReadinessInput): Promise<Readiness> {
  const ids = [...new Set([state.activePolisherPresetId, state.activeMargletPresetId])].filter(
    (id) => typeof id === "string" && id !== "",
  );
  let llmReady = ids.length > 0;
  for (const id of ids) {
    const preset = state.presets.find((item) => item.id === id);
    if (!(await isPresetReady(preset, state.providers, state.localLlmServer))) {
      llmReady = false;
      break;
    }
  }
  return { llmReady, appReady: state.whisperReady && llmReady };
}
