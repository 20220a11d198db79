import { invoke } from "../bridge";
import { SETTINGS_KEYS, SettingsService, type ThemeMode } from "../settings";
import { telemetryService } from "../telemetry";

export type { ThemeMode } from "../settings";

export function createAppApi() {
  return {
    /** "system" hands the window back to the desktop's appearance. */
    setNativeTheme: (mode: ThemeMode) =>
      invoke<void>("plugin:window|set_theme", { theme: mode === "system" ? null : mode }),
    /** Answers the log folder's path. */
    showLogsInFinder: () => invoke<string>("app_show_logs_in_finder"),
  };
}

export function createTelemetryApi() {
  return {
    /** null while the user has not answered the telemetry question. */
    getPreference: async (): Promise<boolean | null> => {
      const value = await SettingsService.get(SETTINGS_KEYS.TELEMETRY_ENABLED);
      return typeof value === "boolean" ? value : null;
    },
    /** Stores the opt-in (a failed write rejects) and gives the value set. */
    setPreference: async (enabled: boolean, source = "settings"): Promise<boolean> => {
      await telemetryService.persistPreference(enabled, source);
      return enabled;
    },
    /** True when the event was sent; a blank name sends nothing. */
    track: async (name: string, props?: Record<string, unknown>): Promise<boolean> => {
      const trimmed = typeof name === "string" ? name.trim() : "";
      return trimmed === "" ? false : telemetryService.track(trimmed, props);
    },
  };
}

export type AppApi = ReturnType<typeof createAppApi>;
export type TelemetryApi = ReturnType<typeof createTelemetryApi>;
