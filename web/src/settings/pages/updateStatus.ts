// The update state as the General page shows it.
import type { UpdateState as ServiceUpdateState } from "../../updater";

/** The updater's statuses, and "dev-mode" for a development server that has no updater. */
export type UpdateStatus = ServiceUpdateState["status"] | "dev-mode";

export type UpdateState = Omit<ServiceUpdateState, "status"> & { status: UpdateStatus };

/** The version the page shows until the updater's state arrives. */
export const FALLBACK_VERSION = "1.27.1";

export const UPDATE_LATER_TEXT = "Update downloaded. It will install when you restart Marglets.";

const STATUS_TEXTS: Record<Exclude<UpdateStatus, "downloaded">, string> = {
  idle: "Check whether a newer Marglets version is available.",
  checking: "Checking for updates...",
  downloading: "Update found. Downloading in the background...",
  "up-to-date": "Marglets is up to date.",
  error: "Update check failed.",
  "dev-mode": "Updates are not available in development mode.",
  unavailable: "Automatic updates are not available for this build.",
};

/** The status line: the Later mark first, then the state's own message, then the status's text. */
export function updateStatusLine(state: UpdateState, later: boolean): string {
  if (later && state.status === "downloaded") return UPDATE_LATER_TEXT;
  if (state.message) return state.message;
  if (state.status === "downloaded") {
    const version = state.latestVersion ? `v${state.latestVersion}` : "a new version";
    return `${version} has been downloaded and is ready to install.`;
  }
  return STATUS_TEXTS[state.status] ?? "";
}
