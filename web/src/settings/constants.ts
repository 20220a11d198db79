// Settings keys, defaults and the model catalogues. Everything here is frozen: callers that want a
// list to change (the defaults written at start, say) copy it first.
import type {
  AudioConfig,
  AudioModel,
  AudioProvider,
  LocalLlmModelInfo,
  WhisperModelInfo,
} from "./types";

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

export const SETTINGS_KEYS = deepFreeze({
  AI_PROVIDERS: "ai_providers",
  AI_PRESETS: "ai_presets",
  ACTIVE_POLISHER_PRESET_ID: "active_polisher_preset_id",
  ACTIVE_MARGLET_PRESET_ID: "active_marglet_preset_id",
  AUDIO_CONFIG: "audio_config",
  AUDIO_PROVIDERS: "audio_providers",
  AUDIO_MODELS: "audio_models",
  ACTIVE_AUDIO_MODEL_ID: "active_audio_model_id",
  CUSTOM_POLISHING_PROMPTS: "custom_polishing_prompts",
  THEME_MODE: "theme_mode",
  TELEMETRY_ENABLED: "telemetry_enabled",
  ONBOARDING_SETUP_STATE: "onboarding_setup_state",
} as const);

export type SettingsKey = (typeof SETTINGS_KEYS)[keyof typeof SETTINGS_KEYS];

export const DEFAULT_AUDIO_CONFIG: Readonly<AudioConfig> = deepFreeze({
  microphoneId: "default",
  whisperModel: "openai/whisper-small",
  language: "auto",
});

export const DEFAULT_AUDIO_PROVIDERS: readonly Readonly<AudioProvider>[] = deepFreeze([
  {
    id: "audio-provider-whisper-local",
    name: "Local Whisper.cpp",
    type: "whisper_local",
    threads: 4,
  },
]);

export const DEFAULT_AUDIO_MODELS: readonly Readonly<AudioModel>[] = deepFreeze([
  {
    id: "audio-model-whisper-small",
    name: "Whisper Small (Local)",
    providerId: "audio-provider-whisper-local",
    modelId: "ggml-small.bin",
    language: "auto",
  },
]);

const MODEL_HUB = "https://huggingface.co";
const whisperUrl = (file: string) => `${MODEL_HUB}/ggerganov/whisper.cpp/resolve/main/${file}`;

/** Speech models for whisper-cli, keyed by file name, in display order. */
export const WHISPER_MODELS: Readonly<Record<string, Readonly<WhisperModelInfo>>> = deepFreeze({
  "ggml-tiny.bin": {
    name: "Whisper Tiny",
    size: "75 MB",
    url: whisperUrl("ggml-tiny.bin"),
    requiredBytes: 75_000_000,
  },
  "ggml-base.bin": {
    name: "Whisper Base",
    size: "142 MB",
    url: whisperUrl("ggml-base.bin"),
    requiredBytes: 142_000_000,
  },
  "ggml-small.bin": {
    name: "Whisper Small",
    size: "466 MB",
    url: whisperUrl("ggml-small.bin"),
    requiredBytes: 466_000_000,
  },
  "ggml-medium.bin": {
    name: "Whisper Medium",
    size: "1.5 GB",
    url: whisperUrl("ggml-medium.bin"),
    requiredBytes: 1_500_000_000,
  },
  "ggml-large-v3.bin": {
    name: "Whisper Large v3",
    size: "3.1 GB",
    url: whisperUrl("ggml-large-v3.bin"),
    requiredBytes: 3_100_000_000,
  },
});

/** Local language models for llama-server, keyed by file name; the first is the default. */
export const LOCAL_LLM_MODELS: Readonly<Record<string, Readonly<LocalLlmModelInfo>>> = deepFreeze({
  "gemma-4-E4B-it-Q4_K_M.gguf": {
    name: "Gemma 4 E4B (Q4_K_M)",
    size: "5.34 GB",
    url: `${MODEL_HUB}/ggml-org/gemma-4-E4B-it-GGUF/resolve/2714b5519c6c3516b1000e7c5e1eba998dfe1fe8/gemma-4-E4B-it-Q4_K_M.gguf`,
    paramsB: 8,
    minRamGB: 12,
    recommended: true,
    requiredBytes: 5_340_000_000,
  },
  "gemma-4-E2B-it-Q8_0.gguf": {
    name: "Gemma 4 E2B (Q8_0, low-memory)",
    size: "4.97 GB",
    url: `${MODEL_HUB}/ggml-org/gemma-4-E2B-it-GGUF/resolve/a1dac71d3ab220618f5a7573a52acdc4baf3ae3b/gemma-4-E2B-it-Q8_0.gguf`,
    paramsB: 5,
    minRamGB: 8,
    recommended: false,
    requiredBytes: 4_970_000_000,
  },
});
