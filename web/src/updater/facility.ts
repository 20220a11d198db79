// The shell's updater, process and app facilities as the updater service uses them.
import { invoke } from "../bridge";

/** An update the feed offers: downloaded (and its signature verified) natively, then installed. */
export interface Update {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  download(): Promise<void>;
  install(): Promise<void>;
}

export type CheckResult =
  { kind: "unavailable" } | { kind: "none" } | { kind: "update"; update: Update };

export interface UpdaterFacility {
  check(): Promise<CheckResult>;
}

type CheckAnswer =
  | { configured: false }
  | { configured: true; available: false }
  | {
      configured: true;
      available: true;
      rid: number;
      version: string;
      currentVersion: string;
      date: string | null;
      body: string | null;
    };

/** Native commands fail with plain texts; the service reads a failure's message from an error object. */
async function call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
}

export const updaterFacility: UpdaterFacility = {
  async check() {
    const answer = await call<CheckAnswer>("plugin:updater|check");
    if (!answer.configured) return { kind: "unavailable" };
    if (!answer.available) return { kind: "none" };
    const { rid } = answer;
    return {
      kind: "update",
      update: {
        version: answer.version,
        currentVersion: answer.currentVersion,
        date: answer.date,
        body: answer.body,
        download: () => call<void>("plugin:updater|download", { rid }),
        install: () => call<void>("plugin:updater|install", { rid }),
      },
    };
  },
};

export const getAppVersion = () => call<string>("plugin:app|version");

/** The program ends and starts again (the new release after an install). */
export const relaunch = () => call<void>("plugin:process|restart");
