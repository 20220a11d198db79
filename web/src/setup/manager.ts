// The first-run setup: checks memory and disk, downloads the speech model and a local language model,
// configures the local provider and preset, starts the local model server and warms it up. Its status
// is stored as it goes, so a run that the end of the program interrupted resumes at the next start.
import { invoke } from "../bridge";
import {
  localLlmClient,
  modelManager,
  type ModelDownloadEvent,
  type ModelKind,
} from "../local-llm";
import {
  DEFAULT_AUDIO_MODELS,
  modelCatalogues,
  SETTINGS_KEYS,
  SettingsService,
  type AiPreset,
  type AiProvider,
  type AudioModel,
} from "../settings";
import { classifySetupError } from "./classify";
import { advanceDownload, type ModelDownload } from "./downloadProgress";
import {
  ACTIVE_PHASES,
  clamp,
  copyStatus,
  DEFAULT_LOCAL_MODEL,
  FALLBACK_LOCAL_MODEL,
  initialSetupStatus,
  isDownloadPhase,
  SETUP_PHASES,
  SETUP_WHISPER_MODEL,
  type LocalSetupStatus,
  type SetupPhase,
  type SetupResourceError,
} from "./status";
import { cancelledError, warmLocalModel } from "./warmup";

export const DISK_MARGIN_BYTES = 500 * 1024 * 1024;
export const PERSIST_DELAY_MS = 250;
export const STATUS_CHANGED = "status-changed";

const FALLBACK_REASON = "Switching to a smaller AI model that fits this computer better.";

/** The answer of the resource check: a model that fits, or why none does. */
export type ModelFit =
  | { model: string; fallbackReason: string | null }
  | {
      model: null;
      kind: Extract<SetupResourceError, "insufficient_disk" | "insufficient_ram">;
      message: string;
      availableDiskBytes: number;
    };

interface PersistedSetupState {
  status: LocalSetupStatus;
  lastRequestedLocalModel: string;
}

type StatusListener = (status: LocalSetupStatus) => void;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/** "provider-1718000000000-k3j5h2a9": the kind, the time and up to 8 random base-36 characters. */
function newId(kind: "provider" | "preset"): string {
  return `${kind}-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

/** The page's one first-run setup. Everything runs on the page's script thread. */
export class LocalSetupManager {
  private status: LocalSetupStatus = initialSetupStatus();
  private controller: AbortController | null = null;
  private lastRequestedLocalModel = DEFAULT_LOCAL_MODEL;
  /** The current download, which carries the start of its time estimate. */
  private currentDownload: ModelDownload | undefined;
  private initialized = false;
  private initializing: Promise<void> | null = null;
  private persistTimer: ReturnType<typeof setTimeout> | null = null;
  /** Stores go one after another, so an older snapshot never lands after a newer one. */
  private persisting: Promise<void> = Promise.resolve();
  private readonly listeners = new Map<string, Set<StatusListener>>();

  // Event emitter.
  on(event: string, listener: StatusListener): this {
    const set = this.listeners.get(event) ?? new Set<StatusListener>();
    set.add(listener);
    this.listeners.set(event, set);
    return this;
  }

  off(event: string, listener: StatusListener): this {
    this.listeners.get(event)?.delete(listener);
    return this;
  }

  removeListener(event: string, listener: StatusListener): this {
    return this.off(event, listener);
  }

  emit(event: string, status: LocalSetupStatus): boolean {
    const set = this.listeners.get(event);
    if (!set || set.size === 0) return false;
    for (const listener of [...set]) {
      try {
        listener(copyStatus(status));
      } catch (error) {
        console.error("Onboarding status listener failed:", error);
      }
    }
    return true;
  }

  getStatus(): LocalSetupStatus {
    return copyStatus(this.status);
  }

  /** Loads the stored setup once (callers meanwhile wait for the same load) and resumes a run the end of the program cut short. */
  async initialize(): Promise<void> {
    if (this.initialized) return;
    this.initializing ??= this.loadPersistedState().then(
      () => {
        this.initialized = true;
        this.initializing = null;
      },
      (error: unknown) => {
        // Not done: the next caller tries again.
        this.initializing = null;
        throw error;
      },
    );
    return this.initializing;
  }

  async startLocalSetup(model: string = DEFAULT_LOCAL_MODEL): Promise<LocalSetupStatus> {
    await this.initialize();
    return this.runLocalSetup(model, false);
  }

  async retryLocalSetup(model?: string | null): Promise<LocalSetupStatus> {
    await this.initialize();
    return this.runLocalSetup(model || this.lastRequestedLocalModel, false);
  }

  /** Stops the run (a download keeps its partial file) and leaves the setup paused. */
  async cancel(): Promise<LocalSetupStatus> {
    await this.initialize();
    this.controller?.abort();
    this.controller = null;
    await this.stopServer();
    const progress = clamp(this.status.progress, 0, 99);
    this.setStatus({
      phase: "idle",
      progress,
      message: "Setup paused. Continue when you're ready.",
      nextActions: ["retry_local"],
      error: null,
      isRunning: false,
      canCancel: false,
      resumable: progress > 0,
      etaSeconds: null,
    });
    return this.getStatus();
  }

  /** Does the model (else the smaller fallback) fit this computer's memory and free disk? */
  async pickLocalModel(model: string): Promise<ModelFit> {
    const { whisper, llm } = modelCatalogues();
    // The system's total leaves out what the kernel and firmware keep (an 8 GiB machine reads about
    // 7.7), so the machine's size is the nearest whole GiB.
    const memoryGB = Math.round(await invoke("system_get_memory_gb"));
    const speechNeed = (await modelManager.hasWhisperModel(SETUP_WHISPER_MODEL))
      ? 0
      : (whisper[SETUP_WHISPER_MODEL]?.requiredBytes ?? 0);
    const freeBytes = await modelManager.getFreeDiskBytes();
    const candidates = model === FALLBACK_LOCAL_MODEL ? [model] : [model, FALLBACK_LOCAL_MODEL];
    for (const candidate of candidates) {
      const entry = Object.hasOwn(llm, candidate) ? llm[candidate] : undefined;
      if (!entry) continue;
      // The model's own size counts even when it is on disk already.
      const need = speechNeed + entry.requiredBytes + DISK_MARGIN_BYTES;
      if (memoryGB >= entry.minRamGB && freeBytes >= need) {
        return { model: candidate, fallbackReason: candidate === model ? null : FALLBACK_REASON };
      }
    }
    const enoughMemory = memoryGB >= (llm[FALLBACK_LOCAL_MODEL]?.minRamGB ?? 0);
    return enoughMemory
      ? {
          model: null,
          kind: "insufficient_disk",
          message: "Not enough free storage on this computer for the local AI model.",
          availableDiskBytes: freeBytes,
        }
      : {
          model: null,
          kind: "insufficient_ram",
          message: "Not enough memory on this computer for the local AI model.",
          availableDiskBytes: freeBytes,
        };
  }

  /** One run at a time; a second start while one runs answers the running status. */
  private async runLocalSetup(model: string, resuming: boolean): Promise<LocalSetupStatus> {
    if (this.controller) return this.getStatus();
    this.lastRequestedLocalModel = model;
    const controller = new AbortController();
    this.controller = controller;
    const { signal } = controller;
    // A cancelled run changes nothing any more: cancel has set the status the user sees.
    const update = (patch: Partial<LocalSetupStatus>) => {
      if (signal.aborted) throw cancelledError();
      this.setStatus(patch);
    };

    this.setStatus({
      phase: "checking",
      progress: 5,
      message: resuming
        ? "Resuming your local setup…"
        : "Checking your computer for the recommended local setup…",
      localModel: model,
      fallbackReason: null,
      resourceError: null,
      error: null,
      nextActions: ["retry_local"],
      isRunning: true,
      canCancel: true,
      resumable: false,
      downloadedBytes: null,
      downloadTotalBytes: null,
      etaSeconds: null,
      availableDiskBytes: null,
    });
    try {
      const fit = await this.pickLocalModel(model);
      const { whisper, llm } = modelCatalogues();

      if (!(await modelManager.hasWhisperModel(SETUP_WHISPER_MODEL))) {
        const entry = whisper[SETUP_WHISPER_MODEL]!;
        update({
          phase: "downloading_whisper",
          progress: 10,
          message: `Downloading ${entry.name}…`,
        });
        await this.download("whisper", SETUP_WHISPER_MODEL, entry, signal, 10, 30);
      }
      if (signal.aborted) throw cancelledError();
      await this.ensureWhisperConfiguration(SETUP_WHISPER_MODEL);

      if (fit.model === null) {
        update({
          phase: "error",
          progress: 0,
          message: fit.message,
          localModel: null,
          fallbackReason: null,
          resourceError: fit.kind,
          nextActions: ["retry_local"],
          error: null,
          isRunning: false,
          canCancel: false,
          resumable: false,
          availableDiskBytes: fit.availableDiskBytes,
        });
        return this.getStatus();
      }

      const chosen = fit.model;
      update({
        localModel: chosen,
        fallbackReason: fit.fallbackReason,
        message: fit.fallbackReason ?? "Preparing your local setup…",
      });

      if (!(await modelManager.getLocalLlmStatus(chosen)).downloaded) {
        const entry = llm[chosen]!;
        update({ phase: "downloading_llm", progress: 45, message: `Downloading ${entry.name}…` });
        await this.download("llm", chosen, entry, signal, 45, 45);
      }
      if (signal.aborted) throw cancelledError();

      update({
        phase: "activating_local",
        progress: 92,
        message: "Finalizing your local AI setup…",
        etaSeconds: null,
      });
      await this.ensureLocalConfiguration(chosen);

      const url = await localLlmClient.start(chosen);
      update({ phase: "activating_local", progress: 96, message: "Warming up your local AI…" });
      await warmLocalModel(url, chosen, signal);

      update({
        phase: "complete",
        progress: 100,
        message: "Local setup complete. Marglets is ready.",
        resourceError: null,
        nextActions: ["retry_local"],
        error: null,
        isRunning: false,
        canCancel: false,
        resumable: false,
        downloadedBytes: null,
        downloadTotalBytes: null,
        etaSeconds: null,
      });
      return this.getStatus();
    } catch (error) {
      // Only this run's own cancel is a pause; a download stopped from elsewhere is a failure to show.
      if (signal.aborted) return this.getStatus();
      // A failed run never leaves a server behind.
      await this.stopServer();
      const failure = failureText(error);
      const phase: SetupPhase = this.status.phase;
      const downloading = isDownloadPhase(phase);
      const progress = clamp(this.status.progress, 0, 99);
      this.setStatus({
        phase: "error",
        progress,
        message: downloading
          ? "Download didn't finish. Retry to continue."
          : "Local setup didn't finish. Retry to continue.",
        resourceError: classifySetupError(failure, phase),
        nextActions: ["retry_local"],
        error: failure,
        isRunning: false,
        canCancel: false,
        resumable: downloading || progress > 0,
      });
      return this.getStatus();
    } finally {
      if (this.controller === controller) this.controller = null;
    }
  }

  /** One model download; its events move the bar from `base` over `span`. */
  private async download(
    kind: ModelKind,
    modelId: string,
    entry: { name: string; size: string; url: string; requiredBytes: number },
    signal: AbortSignal,
    base: number,
    span: number,
  ): Promise<void> {
    const onEvent = (event: ModelDownloadEvent) => {
      if (!signal.aborted) this.applyDownloadEvent(event, base, span);
    };
    await modelManager.downloadModel(kind, modelId, entry, onEvent, signal);
  }

  private applyDownloadEvent(event: ModelDownloadEvent, base: number, span: number): void {
    const download = advanceDownload(this.currentDownload, event, Date.now());
    this.currentDownload = download;
    switch (event.type) {
      case "model-download-started":
        this.setStatus({
          resumable: event.resumed,
          downloadedBytes: null,
          downloadTotalBytes: null,
          etaSeconds: null,
        });
        return;
      case "model-download-progress":
        this.setStatus({
          progress: base + (download.percent / 100) * span,
          downloadedBytes: download.downloadedBytes,
          downloadTotalBytes: download.totalBytes,
          etaSeconds: download.etaSeconds,
        });
        return;
      case "model-download-complete":
        this.setStatus({
          progress: base + span,
          downloadedBytes: null,
          downloadTotalBytes: null,
          etaSeconds: null,
        });
        return;
      case "model-download-error":
        // The failure arrives as the download's rejection.
        return;
    }
  }

  /** The local provider and preset for `model` (made once, reused after) become active. */
  private async ensureLocalConfiguration(model: string): Promise<void> {
    const stored = await SettingsService.get<unknown>(SETTINGS_KEYS.AI_PROVIDERS);
    const providers = Array.isArray(stored) ? (stored as AiProvider[]) : [];
    const storedPresets = await SettingsService.get<unknown>(SETTINGS_KEYS.AI_PRESETS);
    const presets = Array.isArray(storedPresets) ? (storedPresets as AiPreset[]) : [];

    let provider = providers.find(
      (item) => item?.type === "local_llama" && item.modelFile === model,
    );
    if (!provider) {
      provider = {
        id: newId("provider"),
        name: "Marglets Local AI",
        type: "local_llama",
        baseURL: "",
        apiKey: "",
        modelFile: model,
      };
      await SettingsService.set(SETTINGS_KEYS.AI_PROVIDERS, [...providers, provider]);
    }
    const providerId = provider.id;
    let preset = presets.find((item) => item?.providerId === providerId && item.modelId === model);
    if (!preset) {
      preset = {
        id: newId("preset"),
        name: modelCatalogues().llm[model]?.name ?? model,
        providerId,
        modelId: model,
      };
      await SettingsService.set(SETTINGS_KEYS.AI_PRESETS, [...presets, preset]);
    }
    await SettingsService.set(SETTINGS_KEYS.ACTIVE_POLISHER_PRESET_ID, preset.id);
    await SettingsService.set(SETTINGS_KEYS.ACTIVE_MARGLET_PRESET_ID, preset.id);
  }

  /** The active audio model becomes the setup's speech model ("Whisper Medium (Local)"). */
  private async ensureWhisperConfiguration(modelId: string): Promise<void> {
    const stored = await SettingsService.get<unknown>(SETTINGS_KEYS.AUDIO_MODELS);
    const models: AudioModel[] = Array.isArray(stored)
      ? [...(stored as AudioModel[])]
      : DEFAULT_AUDIO_MODELS.map((item) => ({ ...item }));
    const storedActive = await SettingsService.get<unknown>(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID);
    const activeId =
      typeof storedActive === "string"
        ? storedActive
        : (models[0]?.id ?? DEFAULT_AUDIO_MODELS[0]!.id);
    const found = models.findIndex((item) => item?.id === activeId);
    const position = found >= 0 ? found : 0;
    const base = models[position] ?? DEFAULT_AUDIO_MODELS[0]!;
    const item: AudioModel = {
      ...base,
      modelId,
      name: `${modelCatalogues().whisper[modelId]?.name ?? modelId} (Local)`,
    };
    models[position] = item;
    await SettingsService.set(SETTINGS_KEYS.AUDIO_MODELS, models);
    await SettingsService.set(SETTINGS_KEYS.ACTIVE_AUDIO_MODEL_ID, item.id);
  }

  private async stopServer(): Promise<void> {
    try {
      await localLlmClient.stop();
    } catch (error) {
      console.error("Failed to stop local LLM server during onboarding:", error);
    }
  }

  private setStatus(patch: Partial<LocalSetupStatus>): void {
    const next: LocalSetupStatus = { ...this.status, ...patch, lastUpdatedAt: Date.now() };
    if (patch.progress !== undefined) next.progress = clamp(patch.progress, 0, 100);
    this.status = next;
    this.schedulePersistState(
      !next.isRunning || next.phase === "complete" || next.phase === "error",
    );
    this.emit(STATUS_CHANGED, next);
  }

  /** Now (a pending timer is dropped), or once after 250 ms for every change meanwhile. */
  private schedulePersistState(immediate: boolean): void {
    if (immediate) {
      if (this.persistTimer !== null) clearTimeout(this.persistTimer);
      this.persistTimer = null;
      // persistState() logs its own failure.
      void this.persistState();
      return;
    }
    if (this.persistTimer !== null) return;
    this.persistTimer = setTimeout(() => {
      this.persistTimer = null;
      // persistState() logs its own failure.
      void this.persistState();
    }, PERSIST_DELAY_MS);
  }

  private persistState(): Promise<void> {
    const state: PersistedSetupState = {
      status: this.getStatus(),
      lastRequestedLocalModel: this.lastRequestedLocalModel,
    };
    this.persisting = this.persisting.then(() =>
      SettingsService.set(SETTINGS_KEYS.ONBOARDING_SETUP_STATE, state).catch((error: unknown) => {
        console.error("Failed to persist onboarding setup state:", error);
      }),
    );
    return this.persisting;
  }

  private async loadPersistedState(): Promise<void> {
    const stored = await SettingsService.get<unknown>(SETTINGS_KEYS.ONBOARDING_SETUP_STATE);
    if (!isObject(stored)) return;
    const saved = isObject(stored.status) ? (stored.status as Partial<LocalSetupStatus>) : {};
    this.status = { ...initialSetupStatus(), ...saved };
    if (saved.phase === "complete") return;
    const savedProgress = typeof saved.progress === "number" ? saved.progress : 0;
    if (!SETUP_PHASES.includes(saved.phase as SetupPhase)) {
      this.status = {
        ...initialSetupStatus(),
        progress: clamp(savedProgress, 0, 99),
        resumable: savedProgress > 0,
      };
    }
    this.lastRequestedLocalModel =
      typeof stored.lastRequestedLocalModel === "string" && stored.lastRequestedLocalModel !== ""
        ? stored.lastRequestedLocalModel
        : DEFAULT_LOCAL_MODEL;

    // The program ended during a run: carry on where it stopped; the downloads resume their files.
    if (saved.isRunning === true && ACTIVE_PHASES.includes(saved.phase as SetupPhase)) {
      const model =
        typeof saved.localModel === "string" && saved.localModel !== ""
          ? saved.localModel
          : this.lastRequestedLocalModel;
      this.setStatus({
        phase: "checking",
        progress: Math.max(5, clamp(savedProgress, 0, 100)),
        message: "Resuming your local setup from the previous session…",
        localModel: model,
        error: null,
        isRunning: false,
        canCancel: false,
        resumable: true,
      });
      // A run ends in the status it shows, failure included.
      void this.runLocalSetup(model, true);
    }
  }
}

export const localSetupManager = new LocalSetupManager();
