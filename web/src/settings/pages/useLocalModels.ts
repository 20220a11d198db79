// The built-in runtime's model files: the list on disk, their downloads, and what the user does with them.
import { useCallback, useEffect, useState } from "react";
import { showErrorToast } from "../../ui/toasts";
import type { LocalLlmModelListItem } from "../../local-llm";
import { modelCatalogues } from "../catalogues";
import { useSettingsStore } from "../store";
import { useModelDownloads } from "./useModelDownloads";

const api = () => window.electronAPI;
const store = useSettingsStore.getState;
// A failed readiness check leaves the readiness as it was; the next change checks again.
const keepReadiness = () => {};

/** Makes a downloaded catalogue file the model of both tasks, creating its provider and preset once. */
export async function setLocalModelActive(file: string): Promise<void> {
  const findProvider = () =>
    store().providers.find((item) => item.type === "local_llama" && item.modelFile === file);
  let provider = findProvider();
  if (!provider) {
    await store().addProvider({
      name: "Marglets Local AI",
      type: "local_llama",
      baseURL: "",
      apiKey: "",
      modelFile: file,
    });
    provider = findProvider();
    if (!provider) return;
  }
  const providerId = provider.id;
  const findPreset = () =>
    store().presets.find((item) => item.providerId === providerId && item.modelId === file);
  let preset = findPreset();
  if (!preset) {
    await store().addPreset({
      name: modelCatalogues().llm[file]?.name ?? file,
      providerId,
      modelId: file,
    });
    preset = findPreset();
  }
  if (!preset) return;
  await store().setActivePolisherPresetId(preset.id);
  await store().setActiveMargletPresetId(preset.id);
}

export function useLocalModels() {
  const [models, setModels] = useState<LocalLlmModelListItem[]>([]);

  const reload = useCallback(() => api().models.listLocalLlmModels().then(setModels), []);
  const refreshAfterChange = () =>
    reload().catch((error: unknown) => console.error("Failed to refresh local LLM models:", error));

  const { downloads, start } = useModelDownloads("llm", {
    onComplete: () => {
      // Logs its own failure.
      void refreshAfterChange();
      void store().refreshLlmReady().catch(keepReadiness);
    },
  });

  useEffect(() => {
    reload().catch((error: unknown) => console.error("Failed to list local LLM models:", error));
  }, [reload]);

  const setActive = (file: string) => {
    setLocalModelActive(file).catch((error: unknown) => {
      console.error("Failed to set local model as active:", error);
      showErrorToast("Could not set the model as active", error);
    });
  };

  const remove = async (file: string) => {
    try {
      await api().models.deleteLocalLlmModel(file);
    } catch (error) {
      console.error("Failed to delete local LLM model:", error);
      showErrorToast("Could not delete the model", error);
    }
    await refreshAfterChange();
    await store().refreshLlmReady().catch(keepReadiness);
  };

  const serverAction = (action: "restart" | "stop") => {
    const call = action === "restart" ? api().localLlm.restart() : api().localLlm.stop();
    call.catch((error: unknown) => {
      console.error(`Failed to ${action} the local AI server:`, error);
      showErrorToast(
        action === "restart" ? "Could not restart local AI" : "Could not stop local AI",
        error,
      );
    });
  };

  return { models, downloads, download: start, setActive, remove, serverAction };
}

export type LocalModels = ReturnType<typeof useLocalModels>;
