// The updater service: checks the feed at start and hourly, downloads a found update at once, and
// installs it with a relaunch on request.
import { telemetryService } from "../telemetry";
import {
  getAppVersion,
  relaunch,
  updaterFacility,
  type Update,
  type UpdaterFacility,
} from "./facility";
import {
  UPDATE_STATE_CHANNEL,
  type UpdateState,
  type UpdateStateListener,
  type UpdateStatus,
} from "./types";

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

export const UPDATE_MESSAGES = {
  upToDate: "Marglets is up to date.",
  downloading: "Update found. Downloading in the background...",
  downloaded: "Update downloaded. Restart to install it.",
  failed: "Update check failed.",
  unavailable: "Automatic updates are not available for this build.",
  nothingToInstall: "No downloaded update is ready to install.",
} as const;

export interface AppUpdatesDeps {
  updater: UpdaterFacility;
  getVersion: () => Promise<string>;
  relaunch: () => Promise<void>;
  track: (name: string, props: Record<string, unknown>) => Promise<unknown>;
}

// The outcomes a user may care to count; "unavailable" is a property of the build, not a check.
const TRACKED: ReadonlySet<UpdateStatus> = new Set(["up-to-date", "downloaded", "error"]);

export function createAppUpdates(deps: AppUpdatesDeps) {
  let state: UpdateState = { status: "idle", currentVersion: "0.0.0" };
  let downloaded: Update | null = null;
  let initialized = false;
  let checking = false;
  const listeners = new Set<UpdateStateListener>();

  /** Each state is built afresh: nothing of the previous one but the version carries over. */
  function setState(
    status: UpdateStatus,
    fields: Omit<UpdateState, "status" | "currentVersion"> = {},
  ) {
    state = { status, currentVersion: state.currentVersion, ...fields };
    for (const listener of [...listeners]) listener({ channel: UPDATE_STATE_CHANNEL }, state);
    // Never rejects: telemetry's track only warns about a failed send.
    if (TRACKED.has(status)) void deps.track("update_check_result", { status });
  }

  async function checkForUpdates(): Promise<UpdateState> {
    if (checking || state.status === "downloading" || state.status === "downloaded") return state;
    checking = true;
    setState("checking");
    try {
      const result = await deps.updater.check();
      if (result.kind === "unavailable") {
        setState("unavailable", { message: UPDATE_MESSAGES.unavailable });
      } else if (result.kind === "none") {
        setState("up-to-date", { message: UPDATE_MESSAGES.upToDate });
      } else {
        setState("downloading", { message: UPDATE_MESSAGES.downloading });
        await result.update.download();
        downloaded = result.update;
        setState("downloaded", {
          latestVersion: result.update.version,
          message: UPDATE_MESSAGES.downloaded,
        });
      }
    } catch (error) {
      const message =
        error instanceof Error && error.message !== "" ? error.message : UPDATE_MESSAGES.failed;
      console.warn("[auto-update]", message);
      setState("error", { message });
    } finally {
      checking = false;
    }
    return state;
  }

  return {
    /** Once per page: reads the version, checks at once and then every hour. Rejects, starting nothing, when the version cannot be read. */
    async initialize(): Promise<void> {
      if (initialized) return;
      initialized = true;
      const version = await deps.getVersion();
      state = { ...state, currentVersion: version };
      // Never rejects: a failed check becomes the "error" state.
      void checkForUpdates();
      setInterval(() => void checkForUpdates(), UPDATE_CHECK_INTERVAL_MS); // as above
    },

    getState: (): UpdateState => state,

    checkForUpdates,

    /** Installs the downloaded update, then relaunches; before a download it changes nothing. */
    async installUpdate(): Promise<UpdateState> {
      if (state.status !== "downloaded" || downloaded === null) {
        return { ...state, message: UPDATE_MESSAGES.nothingToInstall };
      }
      await downloaded.install();
      await deps.relaunch();
      return state;
    },

    onStateChanged(listener: UpdateStateListener): void {
      listeners.add(listener);
    },

    offStateChanged(listener: UpdateStateListener): void {
      listeners.delete(listener);
    },
  };
}

export type AppUpdates = ReturnType<typeof createAppUpdates>;

export const appUpdates: AppUpdates = createAppUpdates({
  updater: updaterFacility,
  getVersion: getAppVersion,
  relaunch,
  track: (name, props) => telemetryService.track(name, props),
});
