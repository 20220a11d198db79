import { aiProviderOperations, type ProviderConfig } from "../ai/providers";

// Forwards unchanged to the AI service; the writing operations join this namespace with it.
export function createAiApi() {
  return {
    listModels: (providerId: string) => aiProviderOperations.listModels(providerId),
    validateProvider: (providerId: string) => aiProviderOperations.validateProvider(providerId),
    validateProviderConfig: (config: ProviderConfig) =>
      aiProviderOperations.validateProviderConfig(config),
    testProviderModel: (config: ProviderConfig, modelId: string) =>
      aiProviderOperations.testProviderModel(config, modelId),
  };
}

export type AiApi = ReturnType<typeof createAiApi>;
