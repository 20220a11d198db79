// The provider operations of the AI service. Providers are read from the settings on every call
// (keys decrypted), and every test builds its own client.
import { localLlmClient } from "../../local-llm";
import { SETTINGS_KEYS, SettingsService, isMaskedApiKey, type AiProvider } from "../../settings";
import { computeProviderConfigHash, suggestModelId } from "./config";
import { testProviderConnection } from "./connection";
import type { ProviderConfig, ProviderModelTestResult, ProviderValidationResult } from "./types";

/** The stored providers, keys decrypted. */
export async function readProviders(): Promise<AiProvider[]> {
  const value = await SettingsService.get<unknown>(SETTINGS_KEYS.AI_PROVIDERS);
  return Array.isArray(value) ? (value as AiProvider[]) : [];
}

/** The stored provider with this id, its key decrypted; `providers` may be a read already under way. */
export async function findProvider(
  id: string,
  providers: Promise<AiProvider[]> = readProviders(),
): Promise<AiProvider> {
  const provider = (await providers).find((item) => item?.id === id);
  if (!provider) throw new Error(`Provider with id ${id} not found`);
  return provider;
}

/**
 * The key a test of `config` sends. A key field that still holds the mask stands for the stored
 * key of the saved provider it names; without one it is no key at all (the mask is never sent).
 */
async function resolveApiKey(config: ProviderConfig): Promise<string> {
  const key = (config.apiKey ?? "").trim();
  if (!isMaskedApiKey(key)) return key;
  if (!config.id) return "";
  const stored = (await readProviders()).find((item) => item?.id === config.id);
  return typeof stored?.apiKey === "string" ? stored.apiKey : "";
}

async function validateLocal(modelFile: string | undefined): Promise<ProviderValidationResult> {
  if (!modelFile) {
    return { ok: false, message: "No local model selected.", models: [], suggestedModelId: null };
  }
  await localLlmClient.start(modelFile);
  const status = localLlmClient.getStatus();
  const running = status.status === "running";
  return {
    ok: running,
    message: running
      ? "Local AI server is running."
      : status.error || "Local AI server is not running.",
    models: [modelFile],
    suggestedModelId: modelFile,
  };
}

/** Tests a configuration as the provider dialog holds it (a saved provider's id may come along). */
export async function validateProviderConfig(
  config: ProviderConfig,
): Promise<ProviderValidationResult> {
  if (config.type === "local_llama") return validateLocal(config.modelFile);
  const result = await testProviderConnection({
    providerType: config.type,
    baseURL: config.baseURL ?? "",
    apiKey: await resolveApiKey(config),
    modelId: "",
  });
  return {
    ok: result.ok,
    message: result.message,
    models: result.models,
    suggestedModelId: result.suggestedModelId ?? suggestModelId(result.models),
  };
}

/** Tests a saved provider with its stored key. */
export async function validateProvider(providerId: string): Promise<ProviderValidationResult> {
  return validateProviderConfig(await findProvider(providerId));
}

/** The model ids a provider offers; a local provider's own file without starting anything. */
export async function listModels(providerId: string): Promise<string[]> {
  const provider = await findProvider(providerId);
  if (provider.type === "local_llama") return provider.modelFile ? [provider.modelFile] : [];
  const result = await testProviderConnection({
    providerType: provider.type,
    baseURL: provider.baseURL ?? "",
    apiKey: provider.apiKey ?? "",
    modelId: "",
  });
  if (!result.ok && !result.manualModelEntryRequired) throw new Error(result.message);
  return result.models;
}

/**
 * Tests one model of a (remote) configuration with a one-token completion; on success gives the
 * configuration hash to record for that model. A failed request rejects with the client's error.
 */
export async function testProviderModel(
  config: ProviderConfig,
  modelId: string,
): Promise<ProviderModelTestResult> {
  const input = {
    providerType: config.type,
    baseURL: config.baseURL ?? "",
    apiKey: await resolveApiKey(config),
    modelId,
  };
  const result = await testProviderConnection(input);
  const tested = result.ok && result.validationMethod === "chat_completion";
  return { ...result, configHash: tested ? computeProviderConfigHash(input) : null };
}

/** The provider half of the AI service object; the writing operations join it elsewhere. */
export const aiProviderOperations = {
  listModels,
  validateProvider,
  validateProviderConfig,
  testProviderModel,
};
