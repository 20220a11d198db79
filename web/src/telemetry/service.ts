// The usage-analytics client: nothing is sent before the user has opted in.
import { SETTINGS_KEYS, SettingsService } from "../settings";
import { sanitizeTelemetryProperties } from "./properties";

type Sender = typeof import("./sender");

export class TelemetryService {
  preferenceResolved = false;
  enabled = false;
  appStartedTracked = false;
  private sender: Promise<Sender> | undefined;

  /** Reads the stored opt-in; any stored value resolves the preference, only true enables it. */
  async configureFromSettings(): Promise<void> {
    const stored = await SettingsService.get<unknown>(SETTINGS_KEYS.TELEMETRY_ENABLED);
    this.preferenceResolved = stored !== null;
    this.enabled = stored === true;
    // Sent in the background: the start never waits for the network (a failed send only warns).
    if (this.enabled) void this.trackAppStartedOnce();
  }

  /** Stores the opt-in; an opt-out is announced while the user is still opted in. A failed write rejects. */
  async persistPreference(enabled: boolean, source: string): Promise<void> {
    if (this.enabled && this.preferenceResolved && !enabled) {
      await this.track("telemetry_disabled", { source });
    }
    await SettingsService.set(SETTINGS_KEYS.TELEMETRY_ENABLED, enabled);
    this.preferenceResolved = true;
    this.enabled = enabled;
    if (enabled) await this.trackAppStartedOnce();
  }

  /** True when the event was sent. */
  async track(name: string, props?: Readonly<Record<string, unknown>>): Promise<boolean> {
    if (!this.preferenceResolved || !this.enabled) return false;
    try {
      this.sender ??= import("./sender").catch((error: unknown) => {
        this.sender = undefined; // a chunk that failed to load is tried again next time
        throw error;
      });
      const { sendTelemetryEvent } = await this.sender;
      await sendTelemetryEvent(name, sanitizeTelemetryProperties(props));
      return true;
    } catch (error) {
      console.warn("[telemetry] failed to track event", name, error);
      return false;
    }
  }

  /** Only a successful send counts, so a failed one is tried again at the next opt-in. */
  async trackAppStartedOnce(): Promise<void> {
    if (this.appStartedTracked) return;
    if (await this.track("app_started", { deployment: "self_hosted", default_enabled: 1 })) {
      this.appStartedTracked = true;
    }
  }
}

export const telemetryService = new TelemetryService();
