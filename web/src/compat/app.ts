import { invoke } from "../bridge";
import { getDiagnosticsMarkdown, sendFeedbackMail } from "../diagnostics";
import { SETTINGS_KEYS, SettingsService, type ThemeMode } from "../settings";
import { telemetryService } from "../telemetry";
import { appUpdates, type UpdateStateListener } from "../updater";

export type { ThemeMode } from "../settings";

export function createAppApi() {
  return {
    /** "system" hands the window back to the desktop's appearance. */
    setNativeTheme: (mode: ThemeMode) =>
      invoke("plugin:window|set_theme", { theme: mode === "system" ? null : mode }),
    /** Answers the log folder's path. */
    showLogsInFinder: () => invoke("app_show_logs_in_finder"),
    getUpdateState: () => Promise.resolve(appUpdates.getState()),
    checkForUpdates: () => appUpdates.checkForUpdates(),
    installUpdate: () => appUpdates.installUpdate(),
    onUpdateStateChanged: (callback: UpdateStateListener) => appUpdates.onStateChanged(callback),
    offUpdateStateChanged: (callback: UpdateStateListener) => appUpdates.offStateChanged(callback),
    getDiagnostics: () => getDiagnosticsMarkdown(),
    /** Gives the report it put on the clipboard. */
    copyDiagnostics: async () => {
      const report = await getDiagnosticsMarkdown();
      await writeClipboardText(report);
      return report;
    },
    /** Gives the mailto address that was opened. */
    sendBugReport: () => sendFeedbackMail({ openUrl, writeClipboardText }),
  };
}

const openUrl = (url: string) => invoke("plugin:opener|open_url", { url });
const writeClipboardText = (text: string) =>
  invoke("plugin:clipboard-manager|write_text", { text });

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
