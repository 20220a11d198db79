// The texts a failed run ends with, and what a run keeps while it is active.
import type { AudioProviderType } from "../settings";

export const TEXTS = {
  missingEntryId: "Missing entry ID for transcription",
  noModels: "No audio models configured. Please configure an audio model in settings.",
  noActiveModel: "No active audio model found.",
  settingsFailed: "Failed to load audio settings",
  apiKeyMissing: "API key not configured. Please add your API key in settings.",
  noSegments: "Transcription produced no segments",
  audioMissing: "Audio file missing after transcription",
  saveFailed: "Failed to save transcription",
  notOwned: "Audio file does not belong to entry",
  unknown: "Unknown error",
  timedOut: "Transcription timed out",
} as const;

export const providerMissingText = (name: string) => `Audio provider not found for model: ${name}`;
export const modelMissingText = (file: string) =>
  `Model not found. Please download the model "${file}" in Settings → Audio.`;

/** A failure whose text reaches the user as it stands (a start failure otherwise reads as a settings one). */
export class MissingApiKeyError extends Error {
  constructor() {
    super(TEXTS.apiKeyMissing);
    this.name = "MissingApiKeyError";
  }
}

export interface TrackingRecord {
  /** The take's stored path, or the temporary recording's path. */
  filePath: string;
  isTempFile: boolean;
  fileId?: string;
  persist: boolean;
  preserveFile: boolean;
  // eslint-disable-next-line @typescript-eslint/no-redundant-type-constituents -- names the known kinds
  providerType: AudioProviderType | string;
}
