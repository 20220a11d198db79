// AI Models & Keys: the models in use, the local runtime, providers and model presets.
import { Bot, ChevronDown, Plus, Server, Zap } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { showErrorToast } from "../../ui/toasts";
import type { LayerEvent } from "../../compat";
import type { LocalLlmModelListItem, ModelDownloadEvent } from "../../local-llm";
import {
  Button,
  cn,
  Label,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "../../ui";
import { modelCatalogues } from "../catalogues";
import { redactSecrets } from "../services/secrets";
import { useSettingsStore } from "../store";
import type { AiPreset, AiProvider } from "../types";
import { DeleteConfirmation } from "../components/DeleteConfirmation";
import { HeaderActionButton, useSettingsHeader } from "../components/SettingsHeader";
import { SettingsEmptyState, SettingsGrid, SettingsSection } from "../components/SettingsSection";
import { ActiveModelCard } from "./ActiveModelCard";
import { SwitchRow } from "./GeneralSettingsPage";
import { LocalEngineSection, type DownloadProgress } from "./LocalEngineSection";
import { PresetDialog, type PresetForm } from "./PresetDialog";
import { PresetCard, ProviderCard } from "./ProviderCards";
import { ProviderDialog, type ConnectionTestStatus } from "./ProviderDialog";
import {
  initialProviderForm,
  providerFormFor,
  providerFromForm,
  type ProviderForm,
} from "./providerForm";

const api = () => window.electronAPI;

/** The model ids a provider offers; a failure gives none. */
export async function fetchProviderModels(providerId: string): Promise<string[]> {
  try {
    return await api().ai.listModels(providerId);
  } catch (error) {
    console.error(`Failed to fetch models from provider ${providerId}:`, error);
    return [];
  }
}

/** Makes a downloaded catalogue file the model of both tasks, creating its provider and preset once. */
export async function setLocalModelActive(file: string): Promise<void> {
  const store = useSettingsStore.getState;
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

type DeleteTarget = { kind: "provider" | "preset"; id: string } | null;

function ActiveModels({
  presets,
  providers,
  polisherId,
  margletId,
}: {
  presets: readonly AiPreset[];
  providers: readonly AiProvider[];
  polisherId: string;
  margletId: string;
}) {
  const withProvider = (id: string) => {
    const preset = presets.find((item) => item.id === id);
    const provider = preset && providers.find((item) => item.id === preset.providerId);
    return preset && provider ? { preset, provider } : null;
  };
  const polisher = withProvider(polisherId);
  const marglet = withProvider(margletId);
  if (polisherId === margletId && polisher) {
    return <ActiveModelCard key={polisher.preset.id} {...polisher} />;
  }
  if (!polisher && !marglet) return null;
  return (
    <SettingsGrid>
      {polisher ? (
        <ActiveModelCard
          key={`polisher-${polisher.preset.id}`}
          {...polisher}
          label="Transcript polishing"
        />
      ) : null}
      {marglet ? (
        <ActiveModelCard
          key={`marglet-${marglet.preset.id}`}
          {...marglet}
          label="Note generation"
        />
      ) : null}
    </SettingsGrid>
  );
}

function PresetSelect({
  id,
  value,
  onChange,
  presets,
  placeholder,
}: {
  id: string;
  value: string;
  onChange(id: string): void;
  presets: readonly AiPreset[];
  placeholder: string;
}) {
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger id={id}>
        <SelectValue placeholder={placeholder} />
      </SelectTrigger>
      <SelectContent>
        {presets.map((preset) => (
          <SelectItem key={preset.id} value={preset.id}>
            {preset.name}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

export function ModelsSettingsPage() {
  const providers = useSettingsStore((state) => state.providers);
  const presets = useSettingsStore((state) => state.presets);
  const polisherId = useSettingsStore((state) => state.activePolisherPresetId);
  const margletId = useSettingsStore((state) => state.activeMargletPresetId);
  const isInitialized = useSettingsStore((state) => state.isInitialized);
  const actions = useSettingsStore.getState;
  const { setHeaderActions } = useSettingsHeader();

  const [providerOpen, setProviderOpen] = useState(false);
  const [editingProvider, setEditingProvider] = useState<AiProvider | null>(null);
  const [providerForm, setProviderForm] = useState<ProviderForm>(initialProviderForm);
  const [testStatus, setTestStatus] = useState<ConnectionTestStatus>("idle");
  const [testMessage, setTestMessage] = useState("");
  const testRun = useRef(0);

  const [presetOpen, setPresetOpen] = useState(false);
  const [editingPreset, setEditingPreset] = useState<AiPreset | null>(null);
  const [presetForm, setPresetForm] = useState<PresetForm>({
    name: "",
    providerId: "",
    modelId: "",
  });
  const [presetModels, setPresetModels] = useState<string[]>([]);
  const [loadingModels, setLoadingModels] = useState(false);
  const modelsRun = useRef(0);

  const [deleteTarget, setDeleteTarget] = useState<DeleteTarget>(null);
  // The closing confirmation keeps its words after the target is cleared.
  const lastDeleteKind = useRef<"provider" | "preset">("provider");
  if (deleteTarget) lastDeleteKind.current = deleteTarget.kind;
  const deleteKind = lastDeleteKind.current;
  const [localModels, setLocalModels] = useState<LocalLlmModelListItem[]>([]);
  const [progress, setProgress] = useState<Record<string, DownloadProgress>>({});
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [separate, setSeparate] = useState(() => polisherId !== margletId);

  // A page opened before the settings were loaded takes its switch from the loaded ids.
  const sawInitialized = useRef(isInitialized);
  useEffect(() => {
    if (isInitialized && !sawInitialized.current) {
      sawInitialized.current = true;
      const state = useSettingsStore.getState();
      setSeparate(state.activePolisherPresetId !== state.activeMargletPresetId);
    }
  }, [isInitialized]);

  const reloadLocalModels = useCallback(
    () => api().models.listLocalLlmModels().then(setLocalModels),
    [],
  );

  useEffect(() => {
    reloadLocalModels().catch((error: unknown) =>
      console.error("Failed to list local LLM models:", error),
    );
    const onProgress = (_event: LayerEvent, event: ModelDownloadEvent) => {
      if (event?.kind !== "llm" || !event.modelId || !event.type) return;
      const id = event.modelId;
      if (event.type === "model-download-progress") {
        setProgress((all) => ({
          ...all,
          [id]: { percent: event.percent ?? 0, status: "downloading" },
        }));
      } else if (event.type === "model-download-complete") {
        setProgress(({ [id]: _done, ...rest }) => rest);
        reloadLocalModels().catch((error: unknown) =>
          console.error("Failed to refresh local LLM models:", error),
        );
        void actions()
          .refreshLlmReady()
          .catch(() => {});
      } else if (event.type === "model-download-error") {
        setProgress((all) => ({ ...all, [id]: { percent: 0, status: "error" } }));
      }
    };
    api().models.onProgress(onProgress);
    return () => api().models.offProgress(onProgress);
  }, [reloadLocalModels, actions]);

  const openProviderDialog = (provider: AiProvider | null) => {
    testRun.current += 1;
    setEditingProvider(provider);
    setProviderForm(provider ? providerFormFor(provider) : initialProviderForm());
    setTestStatus("idle");
    setTestMessage("");
    setProviderOpen(true);
  };

  const loadPresetModels = async (providerId: string) => {
    const run = ++modelsRun.current;
    const provider = actions().providers.find((item) => item.id === providerId);
    if (!providerId || !provider) {
      setPresetModels([]);
      setLoadingModels(false);
      return;
    }
    if (provider.type === "local_llama") {
      setPresetModels(provider.modelFile ? [provider.modelFile] : []);
      setLoadingModels(false);
      return;
    }
    setLoadingModels(true);
    try {
      const models = await fetchProviderModels(providerId);
      if (run === modelsRun.current) setPresetModels(models);
    } catch (error) {
      console.error("Failed to load models:", error);
      if (run === modelsRun.current) setPresetModels([]);
    } finally {
      if (run === modelsRun.current) setLoadingModels(false);
    }
  };

  const openPresetDialog = (preset: AiPreset | null) => {
    const firstProvider = actions().providers[0];
    if (!preset && !firstProvider) return;
    const form = preset
      ? { name: preset.name, providerId: preset.providerId, modelId: preset.modelId }
      : { name: "", providerId: firstProvider!.id, modelId: "" };
    setEditingPreset(preset);
    setPresetForm(form);
    setPresetModels([]);
    setPresetOpen(true);
    void loadPresetModels(form.providerId);
  };

  // The header's buttons reach the latest handlers without being set again on every render.
  const handlers = useRef({ openProviderDialog, openPresetDialog });
  handlers.current = { openProviderDialog, openPresetDialog };
  const noProviders = providers.length === 0;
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
          disabled={noProviders}
          onClick={() => handlers.current.openPresetDialog(null)}
        />
      </>,
    );
  }, [setHeaderActions, noProviders]);
  useEffect(() => () => setHeaderActions(null), [setHeaderActions]);

  const testProvider = async () => {
    const run = ++testRun.current;
    setTestStatus("testing");
    setTestMessage("");
    const config = {
      ...providerFromForm(providerForm),
      ...(editingProvider ? { id: editingProvider.id } : {}),
    };
    const redact = (text: string) => redactSecrets(text, [providerForm, ...actions().providers]);
    try {
      const result = await api().ai.validateProviderConfig(config);
      if (run !== testRun.current) return;
      setTestStatus(result.ok ? "success" : "error");
      setTestMessage(redact(result.message));
    } catch (error) {
      if (run !== testRun.current) return;
      setTestStatus("error");
      setTestMessage(
        redact(
          error instanceof Error && error.message
            ? `Connection failed: ${error.message}`
            : "Connection failed. Please check your configuration.",
        ),
      );
    }
  };

  const saveProvider = async () => {
    try {
      const provider = providerFromForm(providerForm);
      if (editingProvider) await actions().updateProvider(editingProvider.id, provider);
      else await actions().addProvider(provider);
      testRun.current += 1;
      setProviderOpen(false);
    } catch (error) {
      console.error("Failed to save provider:", error);
    }
  };

  const savePreset = async () => {
    try {
      const preset = { ...presetForm };
      if (editingPreset) await actions().updatePreset(editingPreset.id, preset);
      else await actions().addPreset(preset);
      setPresetOpen(false);
    } catch (error) {
      console.error("Failed to save preset:", error);
    }
  };

  const chooseCommonPreset = (id: string) => {
    void Promise.all([
      actions().setActivePolisherPresetId(id),
      actions().setActiveMargletPresetId(id),
    ]).catch(() => {});
  };

  const toggleSeparate = (on: boolean) => {
    setSeparate(on);
    const polisher = actions().activePolisherPresetId;
    if (!on && polisher)
      void actions()
        .setActiveMargletPresetId(polisher)
        .catch(() => {});
  };

  const setActive = (file: string) => {
    setLocalModelActive(file).catch((error: unknown) => {
      console.error("Failed to set local model as active:", error);
      showErrorToast("Could not set the model as active", error);
    });
  };

  const deleteLocalModel = async (file: string) => {
    try {
      await api().models.deleteLocalLlmModel(file);
    } catch (error) {
      console.error("Failed to delete local LLM model:", error);
      showErrorToast("Could not delete the model", error);
    }
    await reloadLocalModels().catch((error: unknown) =>
      console.error("Failed to refresh local LLM models:", error),
    );
    await actions()
      .refreshLlmReady()
      .catch(() => {});
  };

  const download = (file: string) => {
    setProgress((all) => ({ ...all, [file]: { percent: 0, status: "downloading" } }));
    try {
      api().models.downloadLocalLlm(file);
    } catch (error) {
      console.error("Failed to start model download:", error);
      setProgress((all) => ({ ...all, [file]: { percent: 0, status: "error" } }));
    }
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

  const providerName = (id: string) => providers.find((item) => item.id === id)?.name;
  const commonId = polisherId === margletId ? polisherId : "";

  return (
    <div className="flex flex-col gap-6">
      <ActiveModels
        presets={presets}
        providers={providers}
        polisherId={polisherId}
        margletId={margletId}
      />

      <SettingsSection
        title="AI Model"
        description="Choose which model Marglets should use for transcript polishing and note generation."
      >
        {presets.length === 0 ? (
          <SettingsEmptyState
            icon={Bot}
            title="No AI model set up yet"
            description="Download Marglets Local AI or connect a provider under Advanced settings to choose a model."
            actionLabel="Show advanced settings"
            onAction={() => setAdvancedOpen(true)}
          />
        ) : separate ? (
          <SettingsGrid>
            <div className="grid grid-cols-1 content-start gap-2">
              <Label htmlFor="polisher-preset">Transcript polishing</Label>
              <PresetSelect
                id="polisher-preset"
                value={polisherId}
                onChange={(id) =>
                  void actions()
                    .setActivePolisherPresetId(id)
                    .catch(() => {})
                }
                presets={presets}
                placeholder="Select model"
              />
              <p className="text-xs text-muted-foreground">
                Cleans up and formats raw transcripts.
              </p>
            </div>
            <div className="grid grid-cols-1 content-start gap-2">
              <Label htmlFor="marglet-preset">Note generation</Label>
              <PresetSelect
                id="marglet-preset"
                value={margletId}
                onChange={(id) =>
                  void actions()
                    .setActiveMargletPresetId(id)
                    .catch(() => {})
                }
                presets={presets}
                placeholder="Select model"
              />
              <p className="text-xs text-muted-foreground">
                Generates your structured session notes.
              </p>
            </div>
          </SettingsGrid>
        ) : (
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="common-preset">Which model should Marglets use?</Label>
            <PresetSelect
              id="common-preset"
              value={commonId}
              onChange={chooseCommonPreset}
              presets={presets}
              placeholder="Select a model"
            />
            <p className="text-xs text-muted-foreground">
              Used to clean up transcripts and generate your notes.
            </p>
          </div>
        )}
        {presets.length > 0 ? (
          <SwitchRow
            id="separate-models-toggle"
            label="Use different models for each task"
            text="Pick separate models for transcript polishing and note generation."
            checked={separate}
            onCheckedChange={toggleSeparate}
          />
        ) : null}
      </SettingsSection>

      <div>
        <Button
          variant="ghost"
          className="-ml-3"
          aria-expanded={advancedOpen}
          onClick={() => setAdvancedOpen((open) => !open)}
        >
          Advanced settings
          <ChevronDown
            className={cn("transition-transform", advancedOpen && "rotate-180")}
            aria-hidden
          />
        </Button>
      </div>

      {advancedOpen ? (
        <>
          <LocalEngineSection
            hasLocalProvider={providers.some((item) => item.type === "local_llama")}
            models={localModels}
            progress={progress}
            onSetUp={() => openProviderDialog(null)}
            onRestart={() => serverAction("restart")}
            onStop={() => serverAction("stop")}
            onSetActive={setActive}
            onDelete={(file) => void deleteLocalModel(file)}
            onDownload={download}
          />

          <SettingsSection
            title="Providers"
            description="Manage connected AI providers for local and hosted models."
          >
            {providers.length === 0 ? (
              <SettingsEmptyState
                icon={Server}
                title="No providers configured"
                description="Add a provider — Ollama for local models, or any OpenAI-compatible API."
                actionLabel="Add Provider"
                onAction={() => openProviderDialog(null)}
              />
            ) : (
              <SettingsGrid>
                {providers.map((provider) => (
                  <ProviderCard
                    key={provider.id}
                    provider={provider}
                    onEdit={() => openProviderDialog(provider)}
                    onDelete={() => setDeleteTarget({ kind: "provider", id: provider.id })}
                  />
                ))}
              </SettingsGrid>
            )}
          </SettingsSection>

          <SettingsSection
            title="Models"
            description="Create reusable model presets from your configured providers."
          >
            {presets.length > 0 ? (
              <SettingsGrid>
                {presets.map((preset) => (
                  <PresetCard
                    key={preset.id}
                    preset={preset}
                    providerName={providerName(preset.providerId)}
                    onEdit={() => openPresetDialog(preset)}
                    onDelete={() => setDeleteTarget({ kind: "preset", id: preset.id })}
                  />
                ))}
              </SettingsGrid>
            ) : noProviders ? (
              <SettingsEmptyState
                icon={Zap}
                title="No model presets configured"
                description="Add a provider first so you can create a model preset afterwards."
                actionLabel="Add Provider"
                onAction={() => openProviderDialog(null)}
              />
            ) : (
              <SettingsEmptyState
                icon={Zap}
                title="No model presets configured"
                description="Add a model preset to pair one of your providers with a concrete model."
                actionLabel="Add Model"
                onAction={() => openPresetDialog(null)}
              />
            )}
          </SettingsSection>
        </>
      ) : null}

      <ProviderDialog
        open={providerOpen}
        onOpenChange={(open) => {
          if (!open) testRun.current += 1;
          setProviderOpen(open);
        }}
        editing={editingProvider !== null}
        form={providerForm}
        onFormChange={setProviderForm}
        testStatus={testStatus}
        testMessage={testMessage}
        onTest={() => void testProvider()}
        onSave={() => void saveProvider()}
      />
      <PresetDialog
        open={presetOpen}
        onOpenChange={setPresetOpen}
        editing={editingPreset !== null}
        form={presetForm}
        onFormChange={setPresetForm}
        onProviderChange={(providerId) => {
          setPresetForm((form) => ({ ...form, providerId, modelId: "" }));
          void loadPresetModels(providerId);
        }}
        providers={providers}
        models={presetModels}
        loadingModels={loadingModels}
        onSave={() => void savePreset()}
      />
      <DeleteConfirmation
        open={deleteTarget !== null}
        description={`This action cannot be undone. This will permanently delete this ${deleteKind}.`}
        onCancel={() => setDeleteTarget(null)}
        onDelete={async () => {
          if (!deleteTarget) return;
          if (deleteTarget.kind === "provider") await actions().deleteProvider(deleteTarget.id);
          else await actions().deletePreset(deleteTarget.id);
          setDeleteTarget(null);
        }}
        failureLog={`Failed to delete ${deleteKind}:`}
        failureFallback={`Failed to delete ${deleteKind}`}
      />
    </div>
  );
}
