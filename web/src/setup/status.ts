// The first-run setup's status as the setup reports, stores and the onboarding shows it.

export type SetupPhase =
  | "idle"
  | "checking"
  | "downloading_whisper"
  | "downloading_llm"
  | "activating_local"
  | "complete"
  | "error";

export type SetupResourceError =
  "offline" | "insufficient_disk" | "insufficient_ram" | "download_failed" | "local_setup_failed";

export interface LocalSetupStatus {
  phase: SetupPhase;
  /** 0-100. */
  progress: number;
  /** Shown under the progress. */
  message: string;
  whisperModel: string;
  localModel: string | null;
  fallbackReason: string | null;
  resourceError: SetupResourceError | null;
  nextActions: string[];
  /** The underlying failure text. */
  error: string | null;
  isRunning: boolean;
  canCancel: boolean;
  resumable: boolean;
  downloadedBytes: number | null;
  downloadTotalBytes: number | null;
  etaSeconds: number | null;
  availableDiskBytes: number | null;
  /** Milliseconds since the epoch of the last change. */
  lastUpdatedAt: number;
}

export const SETUP_WHISPER_MODEL = "ggml-medium.bin";
export const DEFAULT_LOCAL_MODEL = "gemma-4-E4B-it-Q4_K_M.gguf";
export const FALLBACK_LOCAL_MODEL = "gemma-4-E2B-it-Q8_0.gguf";

export const SETUP_PHASES: readonly SetupPhase[] = [
  "idle",
  "checking",
  "downloading_whisper",
  "downloading_llm",
  "activating_local",
  "complete",
  "error",
];
/** The phases of a run in progress. */
export const ACTIVE_PHASES: readonly SetupPhase[] = [
  "checking",
  "downloading_whisper",
  "downloading_llm",
  "activating_local",
];
export const isDownloadPhase = (phase: SetupPhase) =>
  phase === "downloading_whisper" || phase === "downloading_llm";

export function initialSetupStatus(now = Date.now()): LocalSetupStatus {
  return {
    phase: "idle",
    progress: 0,
    message: "Local setup ready to start.",
    whisperModel: SETUP_WHISPER_MODEL,
    localModel: null,
    fallbackReason: null,
    resourceError: null,
    nextActions: ["retry_local"],
    error: null,
    isRunning: false,
    canCancel: false,
    resumable: false,
    downloadedBytes: null,
    downloadTotalBytes: null,
    etaSeconds: null,
    availableDiskBytes: null,
    lastUpdatedAt: now,
  };
}

export function copyStatus(status: LocalSetupStatus): LocalSetupStatus {
  return { ...status, nextActions: [...status.nextActions] };
}

export const clamp = (value: number, low: number, high: number) =>
  Math.min(high, Math.max(low, Number.isFinite(value) ? value : low));
