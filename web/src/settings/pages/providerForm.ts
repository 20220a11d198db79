// The provider dialog's form and its rules, and which connections count as local.
import { Key, Server, Cpu, Zap, type LucideIcon } from "lucide-react";
import { DEFAULT_PROVIDER_BASE_URLS, PROVIDER_TYPE_LABELS } from "../../ai/providers";
import { modelCatalogues } from "../catalogues";
import { isMaskedApiKey } from "../services/secrets";
import { DEFAULT_LOCAL_MODEL_FILE } from "../store";
import type { AiProvider, AiProviderType } from "../types";

export interface ProviderTypeOption {
  value: AiProviderType;
  label: string;
  description: string;
  icon: LucideIcon;
  defaultBaseURL: string;
  needsKey: boolean;
  local: boolean;
}

const option = (
  value: AiProviderType,
  description: string,
  icon: LucideIcon,
  needsKey: boolean,
  local: boolean,
): ProviderTypeOption => ({
  value,
  label: PROVIDER_TYPE_LABELS[value],
  description,
  icon,
  defaultBaseURL: DEFAULT_PROVIDER_BASE_URLS[value],
  needsKey,
  local,
});

export const PROVIDER_TYPE_OPTIONS: readonly ProviderTypeOption[] = [
  option(
    "local_llama",
    "Runs entirely on this computer — no account, no API key required",
    Cpu,
    false,
    true,
  ),
  option(
    "openai_compat",
    "OpenAI, LM Studio, Jan.ai, vLLM, Together AI, Azure OpenAI, and any other OpenAI-compatible API",
    Zap,
    true,
    false,
  ),
  option("openrouter", "Access 200+ models through a single OpenRouter API key", Key, true, false),
  option("ollama", "Use your own local Ollama setup — no API key required", Server, false, true),
];

export const providerTypeOption = (type: string): ProviderTypeOption | undefined =>
  PROVIDER_TYPE_OPTIONS.find((item) => item.value === type);

export interface ProviderForm {
  name: string;
  type: AiProviderType;
  baseURL: string;
  apiKey: string;
  modelFile: string;
}

export const initialProviderForm = (): ProviderForm => ({
  name: "Marglets Local AI",
  type: "local_llama",
  baseURL: "",
  apiKey: "",
  modelFile: DEFAULT_LOCAL_MODEL_FILE,
});

const isCatalogueFile = (file: unknown): file is string =>
  typeof file === "string" && Object.hasOwn(modelCatalogues().llm, file);

/** A saved provider as the dialog edits it; a stored key stays the mask. */
export function providerFormFor(provider: AiProvider): ProviderForm {
  return {
    name: provider.name,
    type: provider.type,
    baseURL: provider.baseURL ?? "",
    apiKey: provider.apiKey ?? "",
    modelFile: isCatalogueFile(provider.modelFile) ? provider.modelFile : DEFAULT_LOCAL_MODEL_FILE,
  };
}

/**
 * The form after the user chose a type: that type's default address, no key for the local runtime,
 * and the local runtime's name for an unnamed provider. A stored key (the mask) is dropped with the
 * address it was saved for.
 */
export function withProviderType(form: ProviderForm, type: AiProviderType): ProviderForm {
  const baseURL = providerTypeOption(type)?.defaultBaseURL ?? "";
  return {
    ...form,
    type,
    baseURL,
    apiKey:
      type === "local_llama" || (isMaskedApiKey(form.apiKey) && baseURL !== form.baseURL)
        ? ""
        : form.apiKey,
    name: type === "local_llama" && form.name.trim() === "" ? "Marglets Local AI" : form.name,
  };
}

/** The form after the user edited the address: a stored key never follows it to another one. */
export function withBaseURL(form: ProviderForm, baseURL: string): ProviderForm {
  return { ...form, baseURL, apiKey: isMaskedApiKey(form.apiKey) ? "" : form.apiKey };
}

const filled = (text: string) => text.trim() !== "";

export function canTestProvider(form: ProviderForm, testing: boolean): boolean {
  if (testing) return false;
  if (form.type === "local_llama") return true;
  if (!filled(form.baseURL)) return false;
  return form.type === "ollama" || filled(form.apiKey);
}

export function canSaveProvider(form: ProviderForm): boolean {
  if (!filled(form.name)) return false;
  if (form.type === "local_llama") return filled(form.modelFile);
  if (!filled(form.baseURL)) return false;
  return form.type === "ollama" || filled(form.apiKey);
}

/** What is stored: the local runtime keeps only its model file, the others no model file. */
export function providerFromForm(form: ProviderForm): Omit<AiProvider, "id" | "validatedModels"> {
  if (form.type === "local_llama") {
    return { name: form.name, type: form.type, baseURL: "", apiKey: "", modelFile: form.modelFile };
  }
  return { name: form.name, type: form.type, baseURL: form.baseURL, apiKey: form.apiKey };
}

const LOOPBACK_URL = /^https?:\/\/(?:localhost|127\.0\.0\.1|\[::1\])(?::\d+)?(?:[/?#]|$)/i;

/** Whether text sent through this provider stays on this computer. */
export function isLocalConnection(provider: Pick<AiProvider, "type" | "baseURL">): boolean {
  if (!providerTypeOption(provider.type)?.local) return false;
  return provider.type === "local_llama" || LOOPBACK_URL.test(provider.baseURL ?? "");
}
