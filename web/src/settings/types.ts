// The records stored under the settings keys (see constants.ts for the keys themselves).

export type AiProviderType = "local_llama" | "openai_compat" | "openrouter" | "ollama";

/** The window's appearance; "system" follows the desktop. */
export type ThemeMode = "light" | "dark" | "system";

export type LocalLlmState = "idle" | "starting" | "running" | "error";

/** The local model server's status as the native side reports it. */
export interface LocalLlmStatus {
  status: LocalLlmState;
  url: string | null;
  modelFile: string | null;
  error: string | null;
}

/** The outcome of checking a provider: reachable, and the models it offers. */
export interface ProviderValidationResult {
  ok: boolean;
  message: string;
  models: string[];
  suggestedModelId: string | null;
}

export interface ValidatedModel {
  validationMethod: "chat_completion" | "model_list";
  configHash: string;
}

/** A connection to a language model. `apiKey` is stored encrypted and read decrypted (or masked). */
export interface AiProvider {
  id: string;
  name: string;
  type: AiProviderType;
  baseURL: string;
  apiKey: string;
  /** For "local_llama" only: a file name of LOCAL_LLM_MODELS. */
  modelFile?: string;
  validatedModels?: Record<string, ValidatedModel>;
}

/** A provider paired with a model. */
export interface AiPreset {
  id: string;
  name: string;
  providerId: string;
  modelId: string;
}

/** "groq_api" is a legacy type: read and written as "openai_api". */
export type AudioProviderType = "whisper_local" | "openai_api";

export interface AudioProvider {
  id: string;
  name: string;
  type: AudioProviderType;
  /** Processor threads for "whisper_local" (4 by default). */
  threads?: number;
  binaryOverride?: string;
  baseURL?: string;
  apiKey?: string;
}

export interface AudioModel {
  id: string;
  name: string;
  providerId: string;
  /** A WHISPER_MODELS file name, or the cloud service's model id; absent for a custom local file. */
  modelId?: string;
  modelPath?: string;
  /** "auto" or a language code. */
  language: string;
}

export interface AudioConfig {
  microphoneId: string;
  /** Legacy, read by nothing. */
  whisperModel: string;
  /** Read by nothing. */
  language: string;
}

export interface WhisperModelInfo {
  name: string;
  size: string;
  url: string;
  requiredBytes: number;
}

export interface LocalLlmModelInfo {
  name: string;
  size: string;
  url: string;
  paramsB: number;
  minRamGB: number;
  recommended: boolean;
  requiredBytes: number;
}
