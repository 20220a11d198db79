export * from "./ids";
export * from "./readiness";
export * from "./useSettingsStore";
