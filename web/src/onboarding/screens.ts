// What the onboarding shows for a setup status: which screen, and the texts that depend on the status.
import type { LocalSetupStatus, SetupResourceError } from "../setup";
import { formatBytes, minutesLeft, wholePercent } from "./format";

export type OnboardingScreen = "telemetry" | "error" | "progress" | "start";

export const TEXTS = {
  title: "Set up Marglets",
  body: "Marglets runs speech recognition and AI locally on this computer. Your recordings never leave your device.",
  speechRow: "Speech recognition",
  aiRow: "Local AI model",
  note: (size: string) =>
    `One-time download. No account, no API key. Needs an internet connection and about ${size} of free space.`,
  start: "Set up Marglets",
  resume: "Resume setup",
  resumeNote: (percent: number) => `${percent}% already downloaded.`,
  progressSpeech: "Downloading speech recognition...",
  progressAi: "Downloading local AI model...",
  progressWarmUp: "Preparing Marglets...",
  progressChecking: "Checking memory and storage...",
  estimating: (percent: number) => `${percent}% - Estimating...`,
  timeLeft: (percent: number, minutes: number) => `${percent}% - about ${minutes} min left`,
  bytes: (done: string, total: string) => `Downloaded ${done} of ${total}`,
  cancel: "Cancel",
  retry: "Try again",
  telemetryTitle: "Marglets is ready",
  telemetryHeading: "Share anonymous usage data?",
  telemetryBody:
    "Help improve Marglets. We only collect setup and app events, never your notes, recordings, or generated marglets. You can change this anytime in Settings.",
  accept: "Share usage data",
  saving: "Saving...",
  decline: "Not now",
  telemetryErrorFallback: "Could not save your telemetry preference.",
} as const;

const RUNNING_PHASES = new Set([
  "checking",
  "downloading_whisper",
  "downloading_llm",
  "activating_local",
]);

/** The first screen whose condition holds. */
export function chooseScreen(
  status: Pick<LocalSetupStatus, "phase" | "isRunning">,
  appReady: boolean,
  telemetryPreferenceResolved: boolean,
): OnboardingScreen {
  if ((status.phase === "complete" || appReady) && !telemetryPreferenceResolved) return "telemetry";
  if (status.phase === "error") return "error";
  if (status.isRunning || RUNNING_PHASES.has(status.phase)) return "progress";
  return "start";
}

/** Resuming when the setup can go on from where it stopped; the per cent is then worth a note above 0. */
export function resumeState(status: Pick<LocalSetupStatus, "resumable" | "progress">) {
  const resuming = status.resumable || status.progress > 0;
  const percent = Math.min(99, Math.max(0, wholePercent(status.progress)));
  return { resuming, percent, note: resuming && percent > 0 ? TEXTS.resumeNote(percent) : null };
}

export interface ProgressView {
  label: string;
  indeterminate: boolean;
  /** null while indeterminate. */
  line: string | null;
  bytes: string | null;
  canCancel: boolean;
}

export function progressView(status: LocalSetupStatus): ProgressView {
  const labels: Partial<Record<LocalSetupStatus["phase"], string>> = {
    checking: TEXTS.progressChecking,
    downloading_whisper: TEXTS.progressSpeech,
    downloading_llm: TEXTS.progressAi,
    activating_local: TEXTS.progressWarmUp,
  };
  const label = labels[status.phase] ?? (status.message || TEXTS.progressChecking);
  const indeterminate = status.phase === "checking" || status.phase === "activating_local";
  const downloading = status.phase === "downloading_whisper" || status.phase === "downloading_llm";
  let line: string | null = null;
  if (!indeterminate) {
    const percent = wholePercent(status.progress);
    const eta = status.etaSeconds;
    line =
      downloading && typeof eta === "number" && Number.isFinite(eta)
        ? TEXTS.timeLeft(percent, minutesLeft(eta))
        : TEXTS.estimating(percent);
  }
  const bytes =
    status.downloadedBytes && status.downloadTotalBytes
      ? TEXTS.bytes(formatBytes(status.downloadedBytes), formatBytes(status.downloadTotalBytes))
      : null;
  return { label, indeterminate, line, bytes, canCancel: status.canCancel && downloading };
}

export interface ErrorView {
  title: string;
  body: string;
  detail: string;
}

export function errorView(
  status: Pick<LocalSetupStatus, "resourceError" | "error" | "availableDiskBytes">,
): ErrorView {
  const detail = status.error ?? "";
  const kind: SetupResourceError | null = status.resourceError;
  switch (kind) {
    case "offline":
      return {
        title: "No internet connection",
        body: "Marglets needs to download speech recognition and the AI model once. Check your connection and try again.",
        detail,
      };
    case "insufficient_disk":
      return {
        title: "Not enough disk space",
        body: "Setup needs more free space. Free up some space and try again.",
        detail: status.availableDiskBytes
          ? `Currently available: ${formatBytes(status.availableDiskBytes)}`
          : detail,
      };
    case "insufficient_ram":
    case "local_setup_failed":
      return {
        title: "Couldn't start the AI model",
        body: "Your computer ran low on memory. Close other apps and try again.",
        detail,
      };
    default:
      return {
        title: "Download didn't finish",
        body: "Something interrupted the download. Try again - it'll pick up where it left off.",
        detail,
      };
  }
}
