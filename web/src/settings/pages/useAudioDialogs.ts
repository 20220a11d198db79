// The dialogs of the Audio & Transcription page: a transcription provider, and a transcription model
// with the built-in speech models it can download.
import { useCallback, useRef, useState } from "react";
import { modelCatalogues } from "../catalogues";
import { useSettingsStore } from "../store";
import type { AudioModel, AudioProvider } from "../types";
import type { AudioProviderForm } from "./AudioDialogs";
import { audioModelToSave, isWhisperCatalogueFile, type AudioModelForm } from "./audioModels";
import { useItemDialog } from "./useItemDialog";
import { useModelDownloads } from "./useModelDownloads";

const api = () => window.electronAPI;
const actions = useSettingsStore.getState;

type ModelTab = "builtin" | "custom";

const providerFormFor = (provider: AudioProvider | null): AudioProviderForm =>
  provider
    ? {
        name: provider.name,
        type: provider.type,
        threads: provider.threads,
        binaryOverride: provider.binaryOverride,
        apiKey: provider.apiKey,
        baseURL: provider.baseURL,
      }
    : { name: "", type: "whisper_local", threads: 4 };

export function useAudioProviderDialog() {
  const dialog = useItemDialog<AudioProvider, AudioProviderForm>(providerFormFor);

  const save = () =>
    dialog.save(async (form, editing) => {
      // An emptied thread count falls back to the default rather than being stored as nothing.
      const { threads, ...rest } = form;
      const provider = Number.isFinite(threads) ? { ...rest, threads } : rest;
      if (editing) await actions().updateAudioProvider(editing.id, provider);
      else await actions().addAudioProvider(provider);
    }, "Failed to save audio provider:");

  return { ...dialog, save };
}

const modelFormFor = (model: AudioModel | null): AudioModelForm =>
  model
    ? {
        name: model.name,
        providerId: model.providerId,
        modelPath: model.modelPath,
        modelId: model.modelId,
        language: model.language,
      }
    : { name: "", providerId: actions().audioProviders[0]?.id ?? "", language: "auto" };

/** Which speech models are on disk, read afresh each time the model dialog opens. */
function useSpeechModelsOnDisk(markComplete: (files: Iterable<string>) => void) {
  const [downloaded, setDownloaded] = useState<ReadonlySet<string>>(new Set());
  const [checking, setChecking] = useState(false);
  // Only the latest reading is shown.
  const checkRun = useRef(0);

  const check = useCallback(async () => {
    const run = ++checkRun.current;
    setChecking(true);
    const found = new Set<string>();
    for (const file of Object.keys(modelCatalogues().whisper)) {
      try {
        if ((await api().models.checkStatus(file)).downloaded) found.add(file);
      } catch {
        // Shown with its Download button.
      }
    }
    if (run !== checkRun.current) return;
    markComplete(found);
    setDownloaded(found);
    setChecking(false);
  }, [markComplete]);

  return { downloaded, checking, check };
}

export function useAudioModelDialog() {
  const dialog = useItemDialog<AudioModel, AudioModelForm>(modelFormFor);
  const [tab, setTab] = useState<ModelTab>("builtin");
  const { openFor: openDialog } = dialog;
  // A finished download shows as ready by its own state until the next opening reads the disk.
  const { downloads, start, markComplete } = useModelDownloads("whisper");
  const onDisk = useSpeechModelsOnDisk(markComplete);
  const { check } = onDisk;

  const openFor = useCallback(
    (model: AudioModel | null) => {
      setTab(model && !isWhisperCatalogueFile(model.modelId) ? "custom" : "builtin");
      openDialog(model);
      // check() takes each file's failure as "not downloaded".
      void check();
    },
    [openDialog, check],
  );

  const browse = async () => {
    try {
      const path = await api().files.selectFile({
        title: "Select Whisper Model File",
        filters: [
          { name: "Whisper Models", extensions: ["gguf", "bin"] },
          { name: "All Files", extensions: ["*"] },
        ],
      });
      if (path) dialog.setForm((form) => ({ ...form, modelPath: path }));
    } catch (error) {
      console.error("Failed to select model file:", error);
    }
  };

  const save = () =>
    dialog.save(async (form, editing) => {
      const providerType = actions().audioProviders.find(
        (item) => item.id === form.providerId,
      )?.type;
      const model = audioModelToSave(form, providerType, tab);
      if (editing) await actions().updateAudioModel(editing.id, model);
      else await actions().addAudioModel(model);
    }, "Failed to save audio model:");

  return {
    ...dialog,
    openFor,
    tab,
    setTab,
    checking: onDisk.checking,
    downloaded: onDisk.downloaded,
    downloads,
    download: start,
    browse,
    save,
  };
}
