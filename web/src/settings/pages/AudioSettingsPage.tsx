// Audio & Transcription: the microphone, the active transcription model, transcription providers
// and models, and the built-in speech-model downloads.
import { FileHeadphone, Mic, Plus, Server } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { LayerEvent } from "../../compat";
import type { ModelDownloadEvent } from "../../local-llm";
import { Label, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../ui";
import { modelCatalogues } from "../catalogues";
import { API_KEY_MASK } from "../services/secrets";
import { useSettingsStore } from "../store";
import type { AudioModel, AudioProvider } from "../types";
import { DeleteConfirmation } from "../components/DeleteConfirmation";
import { ItemCard } from "../components/ItemCard";
import { HeaderActionButton, useSettingsHeader } from "../components/SettingsHeader";
import { SettingsEmptyState, SettingsGrid, SettingsSection } from "../components/SettingsSection";
import {
  AudioModelDialog,
  AudioProviderDialog,
  type AudioProviderForm,
  type SpeechDownload,
} from "./AudioDialogs";
import {
  audioModelBody,
  audioModelToSave,
  audioProviderTypeLabel,
  deviceLabel,
  isWhisperCatalogueFile,
  languageText,
  type AudioModelForm,
} from "./audioModels";

const api = () => window.electronAPI;

/** The audio inputs, with their labels readable once access was asked for; none on failure. */
async function listAudioInputs(): Promise<MediaDeviceInfo[]> {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.filter((device) => device.kind === "audioinput");
  } finally {
    for (const track of stream.getTracks()) track.stop();
  }
}

export function AudioProviderCard({
  provider,
  onEdit,
}: {
  provider: AudioProvider;
  onEdit(): void;
}) {
  return (
    <ItemCard
      testId="audio-provider-card"
      icon={<Server />}
      title={provider.name}
      subtitle={audioProviderTypeLabel(provider.type)}
      editLabel="Edit provider"
      onEdit={onEdit}
    >
      {provider.type === "whisper_local" ? <p>CPU Threads: {provider.threads ?? 4}</p> : null}
      {provider.apiKey ? <p>API Key: {API_KEY_MASK}</p> : null}
      {provider.baseURL ? <p>{provider.baseURL}</p> : null}
    </ItemCard>
  );
}

export function AudioModelCard({
  model,
  provider,
  onEdit,
  onDelete,
}: {
  model: AudioModel;
  provider: AudioProvider | undefined;
  onEdit(): void;
  onDelete(): void;
}) {
  return (
    <ItemCard
      testId="audio-model-card"
      icon={<FileHeadphone />}
      title={model.name}
      subtitle={`${provider?.name ?? "Unknown Provider"} • ${languageText(model.language)}`}
      editLabel="Edit model"
      deleteLabel="Delete model"
      onEdit={onEdit}
      onDelete={onDelete}
    >
      <p className="font-mono">{audioModelBody(model, provider)}</p>
    </ItemCard>
  );
}

export function AudioSettingsPage() {
  const audioConfig = useSettingsStore((state) => state.audioConfig);
  const audioProviders = useSettingsStore((state) => state.audioProviders);
  const audioModels = useSettingsStore((state) => state.audioModels);
  const activeAudioModelId = useSettingsStore((state) => state.activeAudioModelId);
  const actions = useSettingsStore.getState;
  const { setHeaderActions } = useSettingsHeader();

  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [providerOpen, setProviderOpen] = useState(false);
  const [editingProvider, setEditingProvider] = useState<AudioProvider | null>(null);
  const [providerForm, setProviderForm] = useState<AudioProviderForm>({
    name: "",
    type: "whisper_local",
    threads: 4,
  });
  const [modelOpen, setModelOpen] = useState(false);
  const [editingModel, setEditingModel] = useState<AudioModel | null>(null);
  const [modelForm, setModelForm] = useState<AudioModelForm>({
    name: "",
    providerId: "",
    language: "auto",
  });
  const [tab, setTab] = useState<"builtin" | "custom">("builtin");
  const [deleteId, setDeleteId] = useState<string | null>(null);
  const [progress, setProgress] = useState<Record<string, SpeechDownload>>({});
  const [downloaded, setDownloaded] = useState<ReadonlySet<string>>(new Set());
  const [checking, setChecking] = useState(false);
  const checkRun = useRef(0);

  useEffect(() => {
    let mounted = true;
    listAudioInputs().then(
      (inputs) => mounted && setDevices(inputs),
      (error: unknown) => console.error("Failed to list audio devices:", error),
    );
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    const onProgress = (_event: LayerEvent, event: ModelDownloadEvent) => {
      if (!event?.modelId || !event.type) return;
      const id = event.modelId;
      const set = (entry: SpeechDownload) => setProgress((all) => ({ ...all, [id]: entry }));
      switch (event.type) {
        case "model-download-started":
          set({ percent: 0, status: "downloading" });
          break;
        case "model-download-progress":
          set({ percent: event.percent ?? 0, status: "downloading" });
          break;
        case "model-download-complete":
          set({ percent: 100, status: "complete" });
          setDownloaded((files) => new Set(files).add(id));
          break;
        case "model-download-error":
          set({ percent: 0, status: "error" });
          break;
      }
    };
    api().models.onProgress(onProgress);
    return () => api().models.offProgress(onProgress);
  }, []);

  // Which speech models are on disk, read afresh each time the model dialog opens.
  useEffect(() => {
    if (!modelOpen) return;
    const run = ++checkRun.current;
    setChecking(true);
    void (async () => {
      const found = new Set<string>();
      for (const file of Object.keys(modelCatalogues().whisper)) {
        try {
          if ((await api().models.checkStatus(file)).downloaded) found.add(file);
        } catch {
          // Shown with its Download button.
        }
      }
      if (run !== checkRun.current) return;
      setProgress((all) => {
        const next = { ...all };
        for (const file of found) next[file] = { percent: 100, status: "complete" };
        return next;
      });
      setDownloaded(found);
      setChecking(false);
    })();
  }, [modelOpen]);

  const openProviderDialog = (provider: AudioProvider | null) => {
    setEditingProvider(provider);
    setProviderForm(
      provider
        ? {
            name: provider.name,
            type: provider.type,
            threads: provider.threads,
            binaryOverride: provider.binaryOverride,
            apiKey: provider.apiKey,
            baseURL: provider.baseURL,
          }
        : { name: "", type: "whisper_local", threads: 4 },
    );
    setProviderOpen(true);
  };

  const openModelDialog = (model: AudioModel | null) => {
    setEditingModel(model);
    if (model) {
      setTab(isWhisperCatalogueFile(model.modelId) ? "builtin" : "custom");
      setModelForm({
        name: model.name,
        providerId: model.providerId,
        modelPath: model.modelPath,
        modelId: model.modelId,
        language: model.language,
      });
    } else {
      setTab("builtin");
      setModelForm({
        name: "",
        providerId: actions().audioProviders[0]?.id ?? "",
        language: "auto",
      });
    }
    setModelOpen(true);
  };

  const handlers = useRef({ openProviderDialog, openModelDialog });
  handlers.current = { openProviderDialog, openModelDialog };
  useEffect(() => {
    setHeaderActions(
      <>
        <HeaderActionButton
          icon={<Plus aria-hidden />}
          label="Add Provider"
          onClick={() => handlers.current.openProviderDialog(null)}
        />
        <HeaderActionButton
          icon={<Plus aria-hidden />}
          label="Add Model"
          onClick={() => handlers.current.openModelDialog(null)}
        />
      </>,
    );
    return () => setHeaderActions(null);
  }, [setHeaderActions]);

  const saveProvider = async () => {
    // An emptied thread count falls back to the default rather than being stored as nothing.
    const { threads, ...rest } = providerForm;
    const provider = Number.isFinite(threads) ? { ...rest, threads } : rest;
    try {
      if (editingProvider) await actions().updateAudioProvider(editingProvider.id, provider);
      else await actions().addAudioProvider(provider);
      setProviderOpen(false);
    } catch (error) {
      console.error("Failed to save audio provider:", error);
    }
  };

  const saveModel = async () => {
    const providerType = actions().audioProviders.find(
      (item) => item.id === modelForm.providerId,
    )?.type;
    const model = audioModelToSave(modelForm, providerType, tab);
    try {
      if (editingModel) await actions().updateAudioModel(editingModel.id, model);
      else await actions().addAudioModel(model);
      setModelOpen(false);
    } catch (error) {
      console.error("Failed to save audio model:", error);
    }
  };

  const browse = async () => {
    try {
      const path = await api().files.selectFile({
        title: "Select Whisper Model File",
        filters: [
          { name: "Whisper Models", extensions: ["gguf", "bin"] },
          { name: "All Files", extensions: ["*"] },
        ],
      });
      if (path) setModelForm((form) => ({ ...form, modelPath: path }));
    } catch (error) {
      console.error("Failed to select model file:", error);
    }
  };

  const download = (file: string) => {
    try {
      api().models.downloadWhisper(file);
    } catch (error) {
      console.error("Failed to start model download:", error);
      setProgress((all) => ({ ...all, [file]: { percent: 0, status: "error" } }));
    }
  };

  const microphoneId = audioConfig.microphoneId;
  const providerOf = (id: string) => audioProviders.find((item) => item.id === id);

  return (
    <div className="flex flex-col gap-6">
      <SettingsSection
        title="Input Device"
        description="Choose which microphone Marglets should use for new recordings."
      >
        <div className="flex items-center gap-3">
          <div className="flex size-9 shrink-0 items-center justify-center rounded-md bg-muted text-muted-foreground">
            <Mic className="size-4" aria-hidden />
          </div>
          <div>
            <p className="text-sm font-medium">Microphone</p>
            {microphoneId && microphoneId !== "default" ? (
              <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
                <span className="size-2 rounded-full bg-green-500" aria-hidden />
                Active
              </p>
            ) : null}
          </div>
        </div>
        <div className="grid grid-cols-1 gap-2">
          <Label htmlFor="microphone">Device</Label>
          <Select
            value={microphoneId}
            onValueChange={(id) =>
              void actions()
                .setAudioConfig({ ...actions().audioConfig, microphoneId: id })
                .catch(() => {})
            }
          >
            <SelectTrigger id="microphone">
              <SelectValue placeholder="Select microphone" />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="default">Default System Microphone</SelectItem>
              {devices
                .filter((device) => device.deviceId && device.deviceId !== "default")
                .map((device) => (
                  <SelectItem key={device.deviceId} value={device.deviceId}>
                    {deviceLabel(device)}
                  </SelectItem>
                ))}
            </SelectContent>
          </Select>
        </div>
      </SettingsSection>

      <SettingsSection
        title="Active Configuration"
        description="Select the transcription model used for new recordings."
      >
        <div className="grid grid-cols-1 gap-2">
          <Label htmlFor="active-audio-model">Audio Model</Label>
          <Select
            value={activeAudioModelId}
            disabled={audioModels.length === 0}
            onValueChange={(id) =>
              void actions()
                .setActiveAudioModelId(id)
                .catch(() => {})
            }
          >
            <SelectTrigger id="active-audio-model">
              <SelectValue
                placeholder={audioModels.length === 0 ? "No models available" : "Select model"}
              />
            </SelectTrigger>
            <SelectContent>
              {audioModels.map((model) => (
                <SelectItem key={model.id} value={model.id}>
                  {model.name}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
      </SettingsSection>

      <SettingsSection
        title="Providers"
        description="Manage transcription providers used for audio processing."
      >
        <SettingsGrid>
          {audioProviders.map((provider) => (
            <AudioProviderCard
              key={provider.id}
              provider={provider}
              onEdit={() => openProviderDialog(provider)}
            />
          ))}
        </SettingsGrid>
      </SettingsSection>

      <SettingsSection title="Models" description="Configure the available transcription models.">
        {audioModels.length === 0 ? (
          <SettingsEmptyState
            icon={FileHeadphone}
            title="No models configured"
            description="Add a model to configure a Whisper model for transcription."
            actionLabel="Add Model"
            onAction={() => openModelDialog(null)}
          />
        ) : (
          <SettingsGrid>
            {audioModels.map((model) => (
              <AudioModelCard
                key={model.id}
                model={model}
                provider={providerOf(model.providerId)}
                onEdit={() => openModelDialog(model)}
                onDelete={() => setDeleteId(model.id)}
              />
            ))}
          </SettingsGrid>
        )}
      </SettingsSection>

      <AudioProviderDialog
        open={providerOpen}
        onOpenChange={setProviderOpen}
        editing={editingProvider !== null}
        form={providerForm}
        onFormChange={setProviderForm}
        onSave={() => void saveProvider()}
      />
      <AudioModelDialog
        open={modelOpen}
        onOpenChange={setModelOpen}
        editing={editingModel !== null}
        form={modelForm}
        onFormChange={setModelForm}
        providers={audioProviders}
        tab={tab}
        onTabChange={setTab}
        checking={checking}
        downloaded={downloaded}
        progress={progress}
        onDownload={download}
        onBrowse={() => void browse()}
        onSave={() => void saveModel()}
      />
      <DeleteConfirmation
        open={deleteId !== null}
        description="This action cannot be undone. This will permanently delete this model."
        onCancel={() => setDeleteId(null)}
        onDelete={async () => {
          if (deleteId === null) return;
          await actions().deleteAudioModel(deleteId);
          setDeleteId(null);
        }}
        failureLog="Failed to delete audio model:"
        failureFallback="Failed to delete model"
      />
    </div>
  );
}
