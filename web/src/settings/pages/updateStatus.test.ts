import { describe, expect, it } from "vitest";
import { updateStatusLine, type UpdateState, type UpdateStatus } from "./updateStatus";

describe("the update status line", () => {
  const state = (status: UpdateStatus, more: Partial<UpdateState> = {}): UpdateState => ({
    status,
    currentVersion: "1.27.1",
    ...more,
  });
  const cases: [string, UpdateState, boolean, string][] = [
    ["idle", state("idle"), false, "Check whether a newer Marglets version is available."],
    ["checking", state("checking"), false, "Checking for updates..."],
    ["downloading", state("downloading"), false, "Update found. Downloading in the background..."],
    [
      "downloaded with a version",
      state("downloaded", { latestVersion: "1.28.0" }),
      false,
      "v1.28.0 has been downloaded and is ready to install.",
    ],
    [
      "downloaded without one",
      state("downloaded"),
      false,
      "a new version has been downloaded and is ready to install.",
    ],
    ["up to date", state("up-to-date"), false, "Marglets is up to date."],
    ["error", state("error"), false, "Update check failed."],
    ["dev mode", state("dev-mode"), false, "Updates are not available in development mode."],
    [
      "unavailable",
      state("unavailable"),
      false,
      "Automatic updates are not available for this build.",
    ],
    [
      "a message wins",
      state("error", { message: "Could not read the update manifest: 404" }),
      false,
      "Could not read the update manifest: 404",
    ],
    [
      "Later on a downloaded update",
      state("downloaded", {
        latestVersion: "1.28.0",
        message: "Update downloaded. Restart to install it.",
      }),
      true,
      "Update downloaded. It will install when you restart Marglets.",
    ],
    ["Later means nothing elsewhere", state("up-to-date"), true, "Marglets is up to date."],
  ];
  it.each(cases)("%s", (_name, current, later, line) => {
    expect(updateStatusLine(current, later)).toBe(line);
  });
});
