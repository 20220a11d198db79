import { invoke } from "../bridge";

export type { MicrophoneAccessResult } from "../bridge";

const MICROPHONE_SETTINGS_URL =
  "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

export function createSystemApi() {
  return {
    getMemoryGB: () => invoke("system_get_memory_gb"),
  };
}

export function createPermissionsApi() {
  return {
    requestMicrophoneAccess: () => invoke("permissions_request_microphone"),
    // The shell answers without opening anything where there is no such settings pane.
    openMicrophoneSettings: () =>
      invoke("plugin:opener|open_url", { url: MICROPHONE_SETTINGS_URL }),
  };
}

export type SystemApi = ReturnType<typeof createSystemApi>;
export type PermissionsApi = ReturnType<typeof createPermissionsApi>;
