export * from "./constants";
export * from "./types";
export * from "./providerConfigHash";
export * from "./services/secrets";
export * from "./services/settingsService";
export {
  applyCatalogueOverride,
  modelCatalogues,
  resetCatalogueOverride,
  type CatalogueEntryOverride,
  type CatalogueOverride,
  type ModelCatalogues,
} from "./catalogues";
