export * from "./types";
export { appUpdates, createAppUpdates, UPDATE_MESSAGES, type AppUpdates } from "./appUpdates";
