// Texts and rules of the Audio & Transcription page.
import { modelCatalogues } from "../catalogues";
import type { AudioModel, AudioProvider } from "../types";

export const TRANSCRIPTION_LANGUAGES: readonly { value: string; label: string }[] = [
  { value: "auto", label: "Auto-Detect" },
  { value: "en", label: "English" },
  { value: "de", label: "German" },
  { value: "fr", label: "French" },
  { value: "es", label: "Spanish" },
  { value: "it", label: "Italian" },
  { value: "pt", label: "Portuguese" },
  { value: "nl", label: "Dutch" },
  { value: "ja", label: "Japanese" },
  { value: "zh", label: "Chinese" },
];

const AUDIO_PROVIDER_TYPE_LABELS: Readonly<Record<string, string>> = {
  whisper_local: "Local Whisper.cpp",
  openai_api: "OpenAI API",
};

export const audioProviderTypeLabel = (type: string): string =>
  Object.hasOwn(AUDIO_PROVIDER_TYPE_LABELS, type) ? AUDIO_PROVIDER_TYPE_LABELS[type]! : type;

export const isWhisperCatalogueFile = (file: unknown): file is string =>
  typeof file === "string" && Object.hasOwn(modelCatalogues().whisper, file);

/** What an audio model card shows as its body: the catalogue name, the model id, or the file. */
export function audioModelBody(
  model: Pick<AudioModel, "modelId" | "modelPath">,
  provider: Pick<AudioProvider, "type"> | undefined,
): string {
  if (provider?.type === "whisper_local" && isWhisperCatalogueFile(model.modelId)) {
    return modelCatalogues().whisper[model.modelId]!.name;
  }
  if (model.modelId) return model.modelId;
  const path = model.modelPath ?? "";
  return path.split(/[/\\]/).pop() || path;
}

/** The language line of a card: "Auto-Detect" or the code in capitals. */
export const languageText = (language: string): string =>
  language === "auto" ? "Auto-Detect" : language.toUpperCase();

/** A device list entry: its label, or a short name made from its id. */
export const deviceLabel = (device: Pick<MediaDeviceInfo, "label" | "deviceId">): string =>
  device.label || `Microphone ${device.deviceId.slice(0, 5)}...`;

export interface AudioModelForm {
  name: string;
  providerId: string;
  language: string;
  modelId?: string;
  modelPath?: string;
}

/**
 * What "Save" stores: a built-in model of the local runtime loses any file path. The key stays
 * (undefined) so that an update replaces the stored path rather than keeping it.
 */
export function audioModelToSave(
  form: AudioModelForm,
  providerType: string | undefined,
  tab: "builtin" | "custom",
): Omit<AudioModel, "id"> {
  const model: Omit<AudioModel, "id"> = { ...form };
  if (providerType === "whisper_local" && tab === "builtin") model.modelPath = undefined;
  return model;
}
