import { aiProviderOperations } from "./providers";
import { aiWritingOperations } from "./service";

export * from "./markdown";
export * from "./margletPrompt";
export * from "../data/processing";
export * from "./styles";
export {
  cleanTitle,
  generateMarglet,
  generateTitle,
  polishSelection,
  shouldFlush,
  FALLBACK_TITLE,
  POLISHING_TIMEOUT_MS,
  type GenerateMargletRequest,
  type MargletChunkCallback,
  type PolishSelectionRequest,
} from "./service";

/** Everything the layer's `ai` namespace forwards to. */
export const aiService = { ...aiProviderOperations, ...aiWritingOperations };
