import {
  failureKinds,
  invoke,
  isCommandError,
  listen,
  type ModelFileStatus,
  type ModelKind,
} from "../bridge";
import { modelCatalogues, type LocalLlmModelInfo } from "../settings";

export type { ModelFileStatus, ModelKind } from "../bridge";

/** What a download needs from a catalogue entry. */
export interface ModelCatalogueEntry {
  name: string;
  size: string;
  url: string;
  requiredBytes?: number | null;
}

export type ModelDownloadEvent =
  | {
      type: "model-download-started";
      kind: ModelKind;
      modelId: string;
      name: string;
      size: string;
      resumed: boolean;
    }
  | {
      type: "model-download-progress";
      kind: ModelKind;
      modelId: string;
      downloaded: number;
      total: number;
      percent: number;
    }
  | { type: "model-download-complete"; kind: ModelKind; modelId: string }
  | { type: "model-download-error"; kind: ModelKind; modelId: string; error: string };

export type ModelDownloadEventHandler = (event: ModelDownloadEvent) => void;

/** A catalogue model (or a file on disk that is not in it) as the model lists show it. */
export interface LocalLlmModelListItem extends LocalLlmModelInfo {
  id: string;
  sizeBytes: number;
  incompatible: boolean;
}

export const MODELS_PROGRESS_EVENT = "models:progress";
export const DOWNLOAD_CANCELLED = "Download cancelled";

const GIB = 2 ** 30;
const MIB = 2 ** 20;

/** True for an abort and for native's failure of a cancelled download. */
export function isDownloadCancelled(error: unknown): boolean {
  if (isCommandError(error, failureKinds.downloadCancelled)) return true;
  return error instanceof Error && error.name === "AbortError";
}

function cancelledError(): Error {
  const error = new Error(DOWNLOAD_CANCELLED);
  error.name = "AbortError";
  return error;
}

/** "4.97 GB" from 2^30 bytes up, whole megabytes (rounded up) below. */
export function formatModelSize(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(2)} GB`;
  return `${Math.ceil(bytes / MIB)} MB`;
}

/**
 * Downloads one model file, resolving once it is complete. Only this download's progress events
 * reach `onEvent`; aborting `signal` cancels the native download and rejects with an AbortError.
 */
export async function downloadModel(
  kind: ModelKind,
  modelId: string,
  entry: ModelCatalogueEntry,
  onEvent: ModelDownloadEventHandler,
  signal?: AbortSignal,
): Promise<void> {
  // Nothing is fetched for a download that was cancelled before it began.
  if (signal?.aborted) throw cancelledError();

  const stopListening = await listen<ModelDownloadEvent>(MODELS_PROGRESS_EVENT, (event) => {
    const payload = event.payload;
    if (payload?.kind === kind && payload.modelId === modelId) onEvent(payload);
  });
  const onAbort = () => {
    invoke("models_download_cancel", { kind, modelId }).catch((error: unknown) =>
      console.warn("Failed to cancel model download:", error),
    );
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    try {
      await invoke("models_download", {
        kind,
        modelId,
        url: entry.url,
        requiredBytes: entry.requiredBytes ?? null,
        name: entry.name,
        size: entry.size,
      });
    } catch (error) {
      if (signal?.aborted || isDownloadCancelled(error)) throw cancelledError();
      throw error;
    }
    if (signal?.aborted) throw cancelledError();
  } finally {
    signal?.removeEventListener("abort", onAbort);
    stopListening();
  }
}

function catalogueEntry<T>(catalogue: Record<string, T>, modelId: string): T {
  if (!Object.hasOwn(catalogue, modelId)) throw new Error(`Unknown model: ${modelId}`);
  return catalogue[modelId]!;
}

async function getLocalLlmStatus(modelId: string): Promise<ModelFileStatus> {
  return invoke("models_get_status", { kind: "llm", modelId });
}

/** The catalogue models on disk, in catalogue order, then every other model file as incompatible. */
export async function listLocalLlmModels(): Promise<LocalLlmModelListItem[]> {
  const items: LocalLlmModelListItem[] = [];
  const seen = new Set<string>();
  for (const [id, entry] of Object.entries(modelCatalogues().llm)) {
    const status = await getLocalLlmStatus(id);
    if (!status.downloaded) continue;
    seen.add(id);
    items.push({
      id,
      name: entry.name,
      size: entry.size,
      url: entry.url,
      paramsB: entry.paramsB,
      minRamGB: entry.minRamGB,
      recommended: entry.recommended,
      requiredBytes: entry.requiredBytes,
      sizeBytes: status.size ?? 0,
      incompatible: false,
    });
  }
  for (const { file, sizeBytes } of await invoke("models_list_local_llm_files")) {
    if (seen.has(file)) continue;
    items.push({
      id: file,
      name: file,
      size: formatModelSize(sizeBytes),
      url: "",
      paramsB: 0,
      minRamGB: 0,
      recommended: false,
      requiredBytes: sizeBytes,
      sizeBytes,
      incompatible: true,
    });
  }
  return items;
}

export const modelManager = {
  getWhisperStatus(modelId: string): Promise<ModelFileStatus> {
    return invoke("models_get_status", { kind: "whisper", modelId });
  },

  getLocalLlmStatus,

  async hasWhisperModel(modelId?: string): Promise<boolean> {
    if (modelId) return (await modelManager.getWhisperStatus(modelId)).downloaded;
    return invoke("models_has_any_whisper");
  },

  async deleteWhisperModel(modelId: string): Promise<void> {
    await invoke("models_delete", { kind: "whisper", modelId });
  },

  async deleteLocalLlmModel(modelId: string): Promise<void> {
    await invoke("models_delete", { kind: "llm", modelId });
  },

  getFreeDiskBytes(): Promise<number> {
    return invoke("models_free_disk_bytes");
  },

  listLocalLlmModels,

  downloadModel,

  async downloadWhisperModel(
    modelId: string,
    onEvent: ModelDownloadEventHandler,
    signal?: AbortSignal,
  ): Promise<void> {
    const entry = catalogueEntry(modelCatalogues().whisper, modelId);
    return downloadModel("whisper", modelId, entry, onEvent, signal);
  },

  async downloadLocalLlmModel(
    modelId: string,
    onEvent: ModelDownloadEventHandler,
    signal?: AbortSignal,
  ): Promise<void> {
    const entry = catalogueEntry(modelCatalogues().llm, modelId);
    return downloadModel("llm", modelId, entry, onEvent, signal);
  },

  isDownloadCancelled,
};

export type ModelManager = typeof modelManager;
