import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ElectronAPI, LayerCallback } from "../compat";
import { useSettingsStore } from "../settings/store";
import { initialSetupStatus, type LocalSetupStatus } from "../setup";
import { OnboardingPage } from "./OnboardingPage";

let current: LocalSetupStatus;
let listener: LayerCallback<LocalSetupStatus> | undefined;
let onboarding: Record<string, ReturnType<typeof vi.fn>>;
let track: ReturnType<typeof vi.fn>;
let init: ReturnType<typeof vi.fn>;
let setTelemetryEnabled: ReturnType<typeof vi.fn>;

beforeEach(() => {
  current = initialSetupStatus(1);
  listener = undefined;
  onboarding = {
    getLocalSetupStatus: vi.fn(async () => current),
    onStatus: vi.fn((callback: LayerCallback<LocalSetupStatus>) => (listener = callback)),
    offStatus: vi.fn(() => (listener = undefined)),
    startLocalSetup: vi.fn(async () => current),
    retryLocalSetup: vi.fn(async () => current),
    cancelLocalSetup: vi.fn(async () => current),
  };
  track = vi.fn(async () => false);
  window.electronAPI = { onboarding, telemetry: { track } } as unknown as ElectronAPI;
  init = vi.fn(async () => {});
  setTelemetryEnabled = vi.fn(async () => {});
  setStore(true, false, false);
});
afterEach(cleanup);

function setStore(isInitialized: boolean, appReady: boolean, answered: boolean) {
  useSettingsStore.setState({
    isInitialized,
    appReady,
    telemetryPreferenceResolved: answered,
    init,
    setTelemetryEnabled,
  });
}

async function mount(status: Partial<LocalSetupStatus> = {}) {
  current = { ...current, ...status };
  const view = render(<OnboardingPage />);
  await act(async () => {});
  return view;
}

/** The setup reports a new status. */
async function report(status: Partial<LocalSetupStatus>) {
  current = { ...current, ...status, lastUpdatedAt: current.lastUpdatedAt + 1 };
  await act(async () => listener!({ channel: "onboarding:status" }, current));
}

const text = () => document.body.textContent ?? "";

describe("the onboarding page", () => {
  it("first visit: the two catalogue rows and the total download in the note; start reports the path", async () => {
    const view = await mount();
    expect(screen.getByRole("heading", { name: "Set up Marglets" })).toBeTruthy();
    expect(text()).toContain(
      "Marglets runs speech recognition and AI locally on this computer. Your recordings never leave your device.",
    );
    expect(text()).toContain("Speech recognition1.5 GB");
    expect(text()).toContain("Local AI model5.34 GB");
    expect(text()).toContain(
      "One-time download. No account, no API key. Needs an internet connection and about 6.4 GB of free space.",
    );
    expect(screen.getByRole("img", { name: "Marglets" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Set up Marglets" }));
    expect(track).toHaveBeenCalledWith("onboarding_path_selected", { path: "local" });
    expect(onboarding.startLocalSetup).toHaveBeenCalledWith("gemma-4-E4B-it-Q4_K_M.gguf");
    expect(track.mock.invocationCallOrder[0]!).toBeLessThan(
      onboarding.startLocalSetup!.mock.invocationCallOrder[0]!,
    );

    view.unmount();
    expect(onboarding.offStatus).toHaveBeenCalledWith(onboarding.onStatus!.mock.calls[0]![0]);
  });

  it("after a cancel at 37 % offers to resume", async () => {
    await mount({ phase: "idle", progress: 37, resumable: true });
    expect(text()).toContain("37% already downloaded.");
    fireEvent.click(screen.getByRole("button", { name: "Resume setup" }));
    expect(onboarding.startLocalSetup).toHaveBeenCalledWith("gemma-4-E4B-it-Q4_K_M.gguf");
  });

  it("follows the reported status: progress with cancel, then an error with Try again", async () => {
    await mount();
    await report({
      phase: "downloading_llm",
      isRunning: true,
      canCancel: true,
      progress: 60,
      etaSeconds: 61,
      downloadedBytes: 1_000_000_000,
      downloadTotalBytes: 5_340_000_000,
      fallbackReason: "Switching to a smaller AI model that fits this computer better.",
    });
    expect(text()).toContain("Downloading local AI model...");
    expect(text()).toContain("60% - about 2 min left");
    expect(text()).toContain("Downloaded 954 MB of 5.0 GB");
    expect(text()).toContain("Switching to a smaller AI model that fits this computer better.");
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("60");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onboarding.cancelLocalSetup).toHaveBeenCalled();

    await report({ phase: "activating_local", progress: 96, canCancel: true });
    expect(text()).toContain("Preparing Marglets...");
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(text()).not.toContain("%");

    await report({
      phase: "error",
      isRunning: false,
      resourceError: "download_failed",
      error: "Failed to download: HTTP 404 Not Found",
    });
    expect(text()).toContain("Download didn't finish");
    expect(text()).toContain(
      "Something interrupted the download. Try again - it'll pick up where it left off.",
    );
    expect(text()).toContain("Failed to download: HTTP 404 Not Found");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(onboarding.retryLocalSetup).toHaveBeenCalledWith();
  });

  it("a finished setup refreshes the store's readiness, then asks about usage data", async () => {
    await mount({ phase: "complete", progress: 100 });
    expect(init).toHaveBeenCalledWith(true);
    expect(screen.getByRole("heading", { name: "Share anonymous usage data?" })).toBeTruthy();
    expect(text()).toContain("Marglets is ready");
    expect(screen.queryByRole("heading", { name: "Set up Marglets" })).toBeNull();
  });

  it("a failed save of the choice shows the error and lets the user choose again", async () => {
    setStore(true, true, false);
    let refuse: ((error: Error) => void) | undefined;
    setTelemetryEnabled.mockImplementationOnce(() => new Promise((_, reject) => (refuse = reject)));
    await mount({ phase: "complete" });
    fireEvent.click(screen.getByRole("button", { name: "Share usage data" }));
    const saving = screen.getByRole<HTMLButtonElement>("button", { name: "Saving..." });
    const decline = screen.getByRole<HTMLButtonElement>("button", { name: "Not now" });
    expect(saving.disabled && decline.disabled).toBe(true);
    await act(async () => refuse!(new Error("error returned from database: disk I/O error")));
    expect(screen.getByRole("alert").textContent).toBe(
      "error returned from database: disk I/O error",
    );
    expect(decline.disabled).toBe(false);
    expect(track).not.toHaveBeenCalledWith("onboarding_completed", expect.anything());

    fireEvent.click(decline);
    await act(async () => {});
    expect(setTelemetryEnabled).toHaveBeenLastCalledWith(false, "onboarding");
    expect(track).toHaveBeenCalledWith("onboarding_completed", {
      path: "local",
      telemetry_enabled: 0,
    });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failure without a message shows the fallback text", async () => {
    setStore(true, true, false);
    setTelemetryEnabled.mockRejectedValueOnce("refused");
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Share usage data" }));
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toBe("Could not save your telemetry preference.");
  });

  it("renders nothing before the store is loaded, and no telemetry screen once answered", async () => {
    setStore(false, false, false);
    await mount();
    expect(text()).toBe("");
    cleanup();
    setStore(true, true, true);
    await mount({ phase: "complete" });
    expect(screen.queryByRole("heading", { name: "Share anonymous usage data?" })).toBeNull();
  });
});
