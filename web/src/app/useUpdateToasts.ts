// Toasts about the updater's state: a failed check and a downloaded update.
import { useEffect } from "react";
import { showErrorToast, showSuccessToast } from "./toasts";

export const UPDATE_CHECK_ERROR_ID = "update-check-error";
export const UPDATE_DOWNLOADED_ID = "update-downloaded";

export interface UpdateStateLike {
  status: string;
  latestVersion?: string;
  message?: string;
}

type UpdateListener = (event: { channel: string }, state: UpdateStateLike) => void;

interface UpdatesApi {
  checkForUpdates?(): Promise<UpdateStateLike>;
  onUpdateStateChanged?(listener: UpdateListener): void;
  offUpdateStateChanged?(listener: UpdateListener): void;
}

const updates = () => window.electronAPI.app as UpdatesApi;

export function showUpdateStateToast(state: UpdateStateLike): void {
  if (state.status === "error") {
    showErrorToast("Update check failed", state.message, { id: UPDATE_CHECK_ERROR_ID });
  } else if (state.status === "downloaded") {
    showSuccessToast(
      "Update downloaded",
      state.latestVersion
        ? `Version ${state.latestVersion} is ready to install.`
        : "A new version is ready to install.",
      { id: UPDATE_DOWNLOADED_ID },
    );
  }
}

/** The menu's check: a failure shows the same toast (same id) as the state listener's. */
export async function checkForUpdatesFromMenu(): Promise<void> {
  try {
    const state = await updates().checkForUpdates?.();
    if (state?.status === "error") {
      showErrorToast("Update check failed", state.message, { id: UPDATE_CHECK_ERROR_ID });
    }
  } catch (error) {
    showErrorToast("Update check failed", error, { id: UPDATE_CHECK_ERROR_ID });
  }
}

export function useUpdateToasts(): void {
  useEffect(() => {
    const listener: UpdateListener = (_event, state) => showUpdateStateToast(state);
    updates().onUpdateStateChanged?.(listener);
    return () => updates().offUpdateStateChanged?.(listener);
  }, []);
}
