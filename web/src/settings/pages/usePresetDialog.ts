// The model preset dialog: a provider paired with one of the models it offers.
import { useCallback, useRef, useState } from "react";
import { useSettingsStore } from "../store";
import type { AiPreset } from "../types";
import type { PresetForm } from "./PresetDialog";
import { useItemDialog } from "./useItemDialog";

const api = () => window.electronAPI;
const actions = useSettingsStore.getState;

/** The model ids a provider offers; a failure gives none. */
export async function fetchProviderModels(providerId: string): Promise<string[]> {
  try {
    return await api().ai.listModels(providerId);
  } catch (error) {
    console.error(`Failed to fetch models from provider ${providerId}:`, error);
    return [];
  }
}

const formFor = (preset: AiPreset | null): PresetForm =>
  preset
    ? { name: preset.name, providerId: preset.providerId, modelId: preset.modelId }
    : { name: "", providerId: "", modelId: "" };

export function usePresetDialog() {
  const dialog = useItemDialog<AiPreset, PresetForm>(formFor);
  const { openFor: openDialog, setForm } = dialog;
  const [models, setModels] = useState<string[]>([]);
  const [loadingModels, setLoadingModels] = useState(false);
  // Only the models of the provider chosen last are shown.
  const modelsRun = useRef(0);

  const loadModels = useCallback(async (providerId: string) => {
    const run = ++modelsRun.current;
    const provider = actions().providers.find((item) => item.id === providerId);
    if (!providerId || !provider) {
      setModels([]);
      setLoadingModels(false);
      return;
    }
    if (provider.type === "local_llama") {
      setModels(provider.modelFile ? [provider.modelFile] : []);
      setLoadingModels(false);
      return;
    }
    setLoadingModels(true);
    try {
      const offered = await fetchProviderModels(providerId);
      if (run === modelsRun.current) setModels(offered);
    } catch (error) {
      console.error("Failed to load models:", error);
      if (run === modelsRun.current) setModels([]);
    } finally {
      if (run === modelsRun.current) setLoadingModels(false);
    }
  }, []);

  /** A new preset starts on the first provider; without one there is nothing to pair. */
  const openFor = useCallback(
    (preset: AiPreset | null) => {
      const firstProvider = actions().providers[0];
      const form = preset
        ? formFor(preset)
        : firstProvider && { ...formFor(null), providerId: firstProvider.id };
      if (!form) return;
      openDialog(preset, form);
      setModels([]);
      // loadModels() catches and logs its own failure.
      void loadModels(form.providerId);
    },
    [openDialog, loadModels],
  );

  const chooseProvider = (providerId: string) => {
    setForm((form) => ({ ...form, providerId, modelId: "" }));
    // loadModels() catches and logs its own failure.
    void loadModels(providerId);
  };

  const save = () =>
    dialog.save(async (form, editing) => {
      const preset = { ...form };
      if (editing) await actions().updatePreset(editing.id, preset);
      else await actions().addPreset(preset);
    }, "Failed to save preset:");

  return { ...dialog, openFor, chooseProvider, models, loadingModels, save };
}
