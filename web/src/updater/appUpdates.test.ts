import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAppUpdates, UPDATE_CHECK_INTERVAL_MS } from "./appUpdates";
import type { CheckResult, Update } from "./facility";
import type { UpdateState } from "./types";

/** A check or download the test settles by hand. */
function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function makeUpdate(version = "1.28.0", trail: string[] = []) {
  const update: Update = {
    version,
    currentVersion: "1.27.1",
    date: null,
    body: null,
    download: vi.fn(async () => void trail.push("download")),
    install: vi.fn(async () => void trail.push("install")),
  };
  return update;
}

function setup(version: () => Promise<string> = async () => "1.27.1") {
  const trail: string[] = [];
  const check = vi.fn<() => Promise<CheckResult>>(async () => ({ kind: "none" }));
  const track = vi.fn(async (_name: string, _props: Record<string, unknown>) => true);
  const relaunch = vi.fn(async () => void trail.push("relaunch"));
  const service = createAppUpdates({ updater: { check }, getVersion: version, relaunch, track });
  const states: UpdateState[] = [];
  service.onStateChanged((event, state) => {
    expect(event).toEqual({ channel: "app:updateStateChanged" });
    states.push(state);
  });
  return { service, check, track, relaunch, trail, states };
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe("checkForUpdates", () => {
  it("answers a second quick check with the running one's state and checks once", async () => {
    const { service, check, states } = setup();
    const running = deferred<CheckResult>();
    check.mockReturnValueOnce(running.promise);
    const first = service.checkForUpdates();
    expect((await service.checkForUpdates()).status).toBe("checking");
    running.resolve({ kind: "none" });
    expect(await first).toEqual({
      status: "up-to-date",
      currentVersion: "0.0.0",
      message: "Marglets is up to date.",
    });
    expect(check).toHaveBeenCalledTimes(1);
    expect(states.map((s) => s.status)).toEqual(["checking", "up-to-date"]);
  });

  it("downloads a found update once; later checks return the downloaded state", async () => {
    const { service, check, track, states } = setup();
    const update = makeUpdate();
    check.mockResolvedValue({ kind: "update", update });
    const done = await service.checkForUpdates();
    expect(done).toEqual({
      status: "downloaded",
      currentVersion: "0.0.0",
      latestVersion: "1.28.0",
      message: "Update downloaded. Restart to install it.",
    });
    expect(await service.checkForUpdates()).toBe(done);
    expect(check).toHaveBeenCalledTimes(1);
    expect(update.download).toHaveBeenCalledTimes(1);
    expect(states.map((s) => s.message)).toEqual([
      undefined,
      "Update found. Downloading in the background...",
      "Update downloaded. Restart to install it.",
    ]);
    expect(track.mock.calls).toEqual([["update_check_result", { status: "downloaded" }]]);
  });

  it("turns a failure into the error state with its message, and the next check runs again", async () => {
    const { service, check, track, states } = setup();
    const update = makeUpdate();
    vi.mocked(update.download).mockRejectedValueOnce(
      new Error("The update signature is not valid."),
    );
    check.mockResolvedValueOnce({ kind: "update", update });
    expect(await service.checkForUpdates()).toEqual({
      status: "error",
      currentVersion: "0.0.0",
      message: "The update signature is not valid.",
    });
    expect(warn).toHaveBeenCalledWith("[auto-update]", "The update signature is not valid.");

    check.mockRejectedValueOnce("not an error object");
    expect((await service.checkForUpdates()).message).toBe("Update check failed.");
    expect(states.at(-1)).not.toHaveProperty("latestVersion");
    expect(track.mock.calls.map(([, props]) => props)).toEqual([
      { status: "error" },
      { status: "error" },
    ]);
  });

  it("marks a build without an update feed unavailable and counts no check", async () => {
    const { service, check, track } = setup();
    check.mockResolvedValue({ kind: "unavailable" });
    expect(await service.checkForUpdates()).toEqual({
      status: "unavailable",
      currentVersion: "0.0.0",
      message: "Automatic updates are not available for this build.",
    });
    expect(track).not.toHaveBeenCalled();
  });
});

describe("installUpdate", () => {
  it("before a download changes nothing and tells no listener", async () => {
    const { service, relaunch, states } = setup();
    await service.checkForUpdates();
    const count = states.length;
    expect(await service.installUpdate()).toEqual({
      status: "up-to-date",
      currentVersion: "0.0.0",
      message: "No downloaded update is ready to install.",
    });
    expect(service.getState().message).toBe("Marglets is up to date.");
    expect(states).toHaveLength(count);
    expect(relaunch).not.toHaveBeenCalled();
  });

  it("installs the downloaded update, then relaunches", async () => {
    const { service, check, trail } = setup();
    check.mockResolvedValue({ kind: "update", update: makeUpdate("1.28.0", trail) });
    await service.checkForUpdates();
    expect((await service.installUpdate()).status).toBe("downloaded");
    expect(trail).toEqual(["download", "install", "relaunch"]);
  });
});

describe("initialize", () => {
  it("reads the version, checks at once and then every hour, once per page", async () => {
    const { service, check } = setup();
    await service.initialize();
    await service.initialize();
    expect(check).toHaveBeenCalledTimes(1);
    expect(service.getState().currentVersion).toBe("1.27.1");
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(3);
  });

  it("starts no check and no timer when the version cannot be read; a user's check still runs", async () => {
    const { service, check } = setup(() => Promise.reject(new Error("no version")));
    await expect(service.initialize()).rejects.toThrow("no version");
    await service.initialize();
    await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_INTERVAL_MS);
    expect(check).not.toHaveBeenCalled();
    await service.checkForUpdates();
    expect(check).toHaveBeenCalledTimes(1);
  });
});
