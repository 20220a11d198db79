import { describe, expect, it } from "vitest";
import { initialSetupStatus, type LocalSetupStatus } from "../setup";
import { formatBytes, formatTotalSize, minutesLeft } from "./format";
import { chooseScreen, errorView, progressView, resumeState } from "./screens";

const status = (patch: Partial<LocalSetupStatus>): LocalSetupStatus => ({
  ...initialSetupStatus(0),
  ...patch,
});

describe("sizes and time left", () => {
  it.each([
    [1_500_000_000 + 5_340_000_000, "6.4 GB"],
    [7 * 2 ** 30, "7 GB"],
    [7 * 2 ** 30 + 1, "7.1 GB"],
    [2 ** 30, "1 GB"],
    [2 ** 30 - 1, "1024 MB"],
    [15_000_000, "15 MB"],
  ])("the note's total of %d bytes reads %s", (bytes, text) => {
    expect(formatTotalSize(bytes)).toBe(text);
  });

  it.each([
    [3_221_225_472, "3.0 GB"],
    [5_340_000_000, "5.0 GB"],
    [1, "1 MB"],
    [2 ** 20 + 1, "2 MB"],
    [0, "0 MB"],
    [-5, "0 MB"],
    [Number.NaN, "0 MB"],
    [Number.POSITIVE_INFINITY, "0 MB"],
    [null, "0 MB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [61, 2],
    [60, 1],
    [1, 1],
    [0, 1],
    [601, 11],
  ])("%d seconds left read %d min", (seconds, minutes) => {
    expect(minutesLeft(seconds)).toBe(minutes);
  });
});

describe("the screen", () => {
  // phase, running, app ready, answered -> screen.
  it.each([
    ["complete", false, false, false, "telemetry"],
    ["idle", false, true, false, "telemetry"],
    ["error", false, true, false, "telemetry"],
    ["complete", false, false, true, "start"],
    ["error", false, false, true, "error"],
    ["error", false, false, false, "error"],
    ["checking", false, false, false, "progress"],
    ["activating_local", true, false, false, "progress"],
    ["idle", true, false, false, "progress"],
    ["idle", false, false, false, "start"],
  ] as const)(
    "%s, running %s, ready %s, answered %s: %s",
    (phase, isRunning, ready, answered, screen) => {
      expect(chooseScreen(status({ phase, isRunning }), ready, answered)).toBe(screen);
    },
  );

  it("offers to resume after a pause, with the per cent done", () => {
    expect(resumeState(status({ progress: 37.4, resumable: true }))).toEqual({
      resuming: true,
      percent: 37,
      note: "37% already downloaded.",
    });
    expect(resumeState(status({ progress: 0, resumable: true }))).toMatchObject({
      resuming: true,
      note: null,
    });
    expect(resumeState(status({ progress: 100 }))).toMatchObject({ percent: 99 });
    expect(resumeState(status({}))).toEqual({ resuming: false, percent: 0, note: null });
  });

  it("shows the download's time left, bytes and cancel; checking and warm-up spin without a line", () => {
    const downloading = status({
      phase: "downloading_llm",
      isRunning: true,
      canCancel: true,
      progress: 63.4,
      etaSeconds: 61,
      downloadedBytes: 2_500_000_000,
      downloadTotalBytes: 5_340_000_000,
    });
    expect(progressView(downloading)).toEqual({
      label: "Downloading local AI model...",
      indeterminate: false,
      line: "63% - about 2 min left",
      bytes: "Downloaded 2.3 GB of 5.0 GB",
      canCancel: true,
    });
    expect(progressView({ ...downloading, etaSeconds: null, downloadTotalBytes: 0 })).toMatchObject(
      {
        line: "63% - Estimating...",
        bytes: null,
      },
    );
    expect(progressView(status({ phase: "checking", isRunning: true, canCancel: true }))).toEqual({
      label: "Checking memory and storage...",
      indeterminate: true,
      line: null,
      bytes: null,
      canCancel: false,
    });
    expect(progressView(status({ phase: "activating_local", progress: 96 })).label).toBe(
      "Preparing Marglets...",
    );
    expect(progressView(status({ phase: "idle", isRunning: true, message: "" })).label).toBe(
      "Checking memory and storage...",
    );
  });

  it.each([
    [
      { resourceError: "insufficient_disk", availableDiskBytes: 3_221_225_472, error: null },
      "Not enough disk space",
      "Currently available: 3.0 GB",
    ],
    [
      {
        resourceError: "insufficient_disk",
        availableDiskBytes: 0,
        error: "Not enough disk space. Need at least 6 GB free.",
      },
      "Not enough disk space",
      "Not enough disk space. Need at least 6 GB free.",
    ],
    [
      { resourceError: "offline", error: "getaddrinfo ENOTFOUND" },
      "No internet connection",
      "getaddrinfo ENOTFOUND",
    ],
    [{ resourceError: "insufficient_ram", error: null }, "Couldn't start the AI model", ""],
    [
      { resourceError: "local_setup_failed", error: "Local AI warmup timed out after 30 seconds" },
      "Couldn't start the AI model",
      "Local AI warmup timed out after 30 seconds",
    ],
    [
      { resourceError: "download_failed", error: "Failed to download: HTTP 404 Not Found" },
      "Download didn't finish",
      "Failed to download: HTTP 404 Not Found",
    ],
    [{ resourceError: null, error: null }, "Download didn't finish", ""],
  ] as const)("error %j: %s", (patch, title, detail) => {
    const view = errorView(status(patch));
    expect(view.title).toBe(title);
    expect(view.detail).toBe(detail);
  });
});
