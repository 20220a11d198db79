// Toasts about the updater's state: a failed check and a downloaded update.
import { useEffect } from "react";
import type { UpdateState, UpdateStateListener } from "../updater";
import { showErrorToast, showSuccessToast } from "../ui/toasts";

export const UPDATE_CHECK_ERROR_ID = "update-check-error";
export const UPDATE_DOWNLOADED_ID = "update-downloaded";

export function showUpdateStateToast(state: UpdateState): void {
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
    const state = await window.electronAPI.app.checkForUpdates();
    if (state.status === "error") {
      showErrorToast("Update check failed", state.message, { id: UPDATE_CHECK_ERROR_ID });
    }
  } catch (error) {
    showErrorToast("Update check failed", error, { id: UPDATE_CHECK_ERROR_ID });
  }
}

export function useUpdateToasts(): void {
  useEffect(() => {
    const app = window.electronAPI.app;
    const listener: UpdateStateListener = (_event, state) => showUpdateStateToast(state);
    app.onUpdateStateChanged(listener);
    return () => app.offUpdateStateChanged(listener);
  }, []);
}
