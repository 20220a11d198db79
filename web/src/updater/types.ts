/** "unavailable": this build has no update feed, so nothing is ever checked. */
export type UpdateStatus =
  "idle" | "checking" | "downloading" | "downloaded" | "up-to-date" | "error" | "unavailable";

export interface UpdateState {
  status: UpdateStatus;
  /** "0.0.0" until the application's version has been read. */
  currentVersion: string;
  /** Only in the state "downloaded". */
  latestVersion?: string;
  message?: string;
}

export const UPDATE_STATE_CHANNEL = "app:updateStateChanged";

export type UpdateStateListener = (event: { channel: string }, state: UpdateState) => void;
