import {
  aiService,
  type GenerateMargletRequest,
  type MargletChunkCallback,
  type PolishSelectionRequest,
} from "../ai";
import type { ProviderConfig } from "../ai/providers";

// Forwards unchanged to the AI service.
export function createAiApi() {
  return {
    listModels: (providerId: string) => aiService.listModels(providerId),
    validateProvider: (providerId: string) => aiService.validateProvider(providerId),
    validateProviderConfig: (config: ProviderConfig) => aiService.validateProviderConfig(config),
    testProviderModel: (config: ProviderConfig, modelId: string) =>
      aiService.testProviderModel(config, modelId),
    generateTitle: (text: string) => aiService.generateTitle(text),
    polishSelection: (request: PolishSelectionRequest) => aiService.polishSelection(request),
    generateMarglet: (request: GenerateMargletRequest, onChunk?: MargletChunkCallback) =>
      aiService.generateMarglet(request, onChunk),
  };
}

export type AiApi = ReturnType<typeof createAiApi>;
