import { getConfiguredLocalModelFile, localLlmClient, type LocalLlmStatus } from "../local-llm";
import { invoke } from "../bridge";
import type { LayerCallback } from "../bridge/events";

export const LOCAL_LLM_STATUS_CHANNEL = "local-llm:status-changed";

const statusSubscriptions = new Map<LayerCallback<LocalLlmStatus>, () => void>();

async function resolveModelFile(modelFile?: string | null): Promise<string> {
  return invoke("local_llm_resolve_model_file", {
    modelFile: modelFile ?? null,
    configuredModelFile: await getConfiguredLocalModelFile(),
  });
}

export function createLocalLlmApi() {
  return {
    ensureRunning: async (modelFile?: string | null): Promise<LocalLlmStatus> => {
      const url = await localLlmClient.start(await resolveModelFile(modelFile));
      return { ...localLlmClient.getStatus(), url };
    },
    status: () => localLlmClient.refreshStatus(),
    restart: async (modelFile?: string | null): Promise<LocalLlmStatus> => {
      const url = await localLlmClient.restart(await resolveModelFile(modelFile));
      return { ...localLlmClient.getStatus(), url };
    },
    stop: async (): Promise<LocalLlmStatus> => {
      await localLlmClient.stop();
      return localLlmClient.getStatus();
    },
    onStatusChanged: (callback: LayerCallback<LocalLlmStatus>): void => {
      // A second registration would leave a subscription nobody can remove.
      if (statusSubscriptions.has(callback)) return;
      const remove = localLlmClient.onStatusChanged((status) =>
        callback({ channel: LOCAL_LLM_STATUS_CHANNEL }, status),
      );
      statusSubscriptions.set(callback, remove);
    },
    offStatusChanged: (callback: LayerCallback<LocalLlmStatus>): void => {
      statusSubscriptions.get(callback)?.();
      statusSubscriptions.delete(callback);
    },
  };
}

export type LocalLlmApi = ReturnType<typeof createLocalLlmApi>;
