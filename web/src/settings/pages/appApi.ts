// The layer's update and diagnostics members, as the General page uses them.
import type { UpdateState } from "./updateStatus";

type UpdateListener = (event: unknown, state: UpdateState) => void;

export interface UpdatesApi {
  getUpdateState(): UpdateState | Promise<UpdateState>;
  checkForUpdates(): Promise<UpdateState>;
  installUpdate(): Promise<UpdateState>;
  onUpdateStateChanged?(listener: UpdateListener): void;
  offUpdateStateChanged?(listener: UpdateListener): void;
  copyDiagnostics(): Promise<string>;
  sendBugReport(): Promise<string>;
}

export const updatesApi = () => window.electronAPI.app as unknown as UpdatesApi;
