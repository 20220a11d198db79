import type { AiProvider } from "../../settings";

export type { ConnectionTestInput, ProviderValidationResult } from "../../settings";

export type ValidationMethod = "chat_completion" | "model_list";

export interface ConnectionTestResult {
  ok: boolean;
  message: string;
  /** The ids the provider listed, in its order; empty except after a successful listing. */
  models: string[];
  suggestedModelId: string | null;
  /** null when nothing was reached. */
  validationMethod: ValidationMethod | null;
  /** True when no list could be had and the user has to type a model id. */
  manualModelEntryRequired: boolean;
}

/**
 * A provider as the provider dialog holds it before saving. `id` is optional: given for a saved
 * provider, it lets a key field that still holds the mask be tested with the stored key.
 */
export type ProviderConfig = Omit<AiProvider, "id" | "type" | "validatedModels"> & {
  id?: string;
  /** A type outside the four known ones is served like "openai_compat". */
  type: string;
};

/** The outcome of testing one model of a provider, with the hash to record when it succeeded. */
export interface ProviderModelTestResult extends ConnectionTestResult {
  /** The configuration hash over the key actually used; null unless `ok`. */
  configHash: string | null;
}
