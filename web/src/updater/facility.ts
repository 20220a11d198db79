// The shell's updater, process and app facilities as the updater service uses them.
import { invoke, type CommandName, type CommandResult, type InvokeParams } from "../bridge";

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

/** Native commands fail with plain texts; the service reads a failure's message from an error object. */
async function call<K extends CommandName>(
  cmd: K,
  ...args: InvokeParams<K>
): Promise<CommandResult<K>> {
  try {
    return await invoke(cmd, ...args);
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
}

export const updaterFacility: UpdaterFacility = {
  async check() {
    const answer = await call("plugin:updater|check");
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
        download: () => call("plugin:updater|download", { rid }),
        install: () => call("plugin:updater|install", { rid }),
      },
    };
  },
};

export const getAppVersion = () => call("plugin:app|version");

/** The program ends and starts again (the new release after an install). */
export const relaunch = () => call("plugin:process|restart");
