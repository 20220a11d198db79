import { SettingsService } from "../settings";

// The interface sees API keys masked; background services call SettingsService themselves.
export function createSettingsApi() {
  return {
    get: (key: string) => SettingsService.getForRenderer(key),
    set: (key: string, value: unknown) => SettingsService.set(key, value),
    delete: (key: string) => SettingsService.delete(key),
    getAll: () => SettingsService.getAllForRenderer(),
  };
}

export type SettingsApi = ReturnType<typeof createSettingsApi>;
