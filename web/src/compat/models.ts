import {
  isDownloadCancelled,
  localLlmClient,
  modelManager,
  type ModelDownloadEvent,
  type ModelKind,
} from "../local-llm";
import { fanOut, type LayerCallback } from "../bridge/events";

export const MODELS_PROGRESS_CHANNEL = "models:progress";

// Only downloads started through this namespace feed these callbacks.
const progressCallbacks = new Set<LayerCallback<ModelDownloadEvent>>();

function emitProgress(payload: ModelDownloadEvent): void {
  fanOut(
    progressCallbacks,
    { channel: MODELS_PROGRESS_CHANNEL },
    payload,
    "Model progress callback failed:",
  );
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function startDownload(kind: ModelKind, modelId: string): void {
  const download =
    kind === "whisper"
      ? modelManager.downloadWhisperModel(modelId, emitProgress)
      : modelManager.downloadLocalLlmModel(modelId, emitProgress);
  download.catch((error: unknown) => {
    if (isDownloadCancelled(error)) return;
    emitProgress({ type: "model-download-error", kind, modelId, error: errorText(error) });
  });
}

export function createModelsApi() {
  return {
    hasWhisperModel: (modelId?: string) => modelManager.hasWhisperModel(modelId),
    checkStatus: (modelId: string) => modelManager.getWhisperStatus(modelId),
    delete: async (modelId: string) => {
      await modelManager.deleteWhisperModel(modelId);
      return { success: true as const };
    },
    /** Returns at once; progress and failures arrive through `onProgress`. */
    downloadWhisper: (modelId: string): void => startDownload("whisper", modelId),
    downloadLocalLlm: (modelId: string): void => startDownload("llm", modelId),
    checkLocalLlmStatus: (modelId: string) => modelManager.getLocalLlmStatus(modelId),
    listLocalLlmModels: () => modelManager.listLocalLlmModels(),
    deleteLocalLlmModel: async (modelId: string) => {
      await modelManager.deleteLocalLlmModel(modelId);
      // A server still holding the deleted file would keep answering from it.
      if (localLlmClient.getStatus().modelFile === modelId) await localLlmClient.stop();
      return { success: true as const };
    },
    onProgress: (callback: LayerCallback<ModelDownloadEvent>): void => {
      progressCallbacks.add(callback);
    },
    offProgress: (callback: LayerCallback<ModelDownloadEvent>): void => {
      progressCallbacks.delete(callback);
    },
  };
}

export type ModelsApi = ReturnType<typeof createModelsApi>;
