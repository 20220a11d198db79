import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { quietConsole, startPageHarness, type PageHarness } from "./testing";
import type { UpdateState } from "./updateStatus";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts, Toaster: () => null }));

let h: PageHarness;

beforeEach(async () => {
  quietConsole();
  toasts.error.mockClear();
  h = await startPageHarness();
});
afterEach(() => {
  cleanup();
  h.fake.dispose();
});

const state = () => h.store.useSettingsStore.getState();
const click = (element: HTMLElement) => act(async () => void fireEvent.click(element));
const button = (name: string | RegExp, scope: HTMLElement = document.body) =>
  within(scope).getByRole("button", { name });

describe("the settings shell", () => {
  let where = "";
  function Where() {
    where = useLocation().pathname;
    return null;
  }

  async function mountShell(route: string) {
    const { SettingsPage } = await import("./SettingsPage");
    render(
      <MemoryRouter initialEntries={[route]}>
        <Routes>
          <Route path="/settings/:category" element={<SettingsPage />} />
          <Route path="*" element={null} />
        </Routes>
        <Where />
      </MemoryRouter>,
    );
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }

  it("an unknown category shows the title Settings and asks for a category", async () => {
    await h.seed({});
    await mountShell("/settings/nothing");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Settings");
    expect(screen.getByText("Select a settings category")).toBeTruthy();
    const nav = screen.getByTestId("settings-nav");
    expect([...nav.querySelectorAll("[data-testid]")].map((item) => item.textContent)).toEqual([
      "General",
      "Audio & Transcription",
      "AI Models & Keys",
    ]);
    expect(nav.querySelector("[aria-current]")).toBeNull();

    await click(screen.getByTestId("settings-nav-models"));
    expect(where).toBe("/settings/models");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("AI Models & Keys");
    expect(screen.getByTestId("settings-nav-models").getAttribute("aria-current")).toBe("page");
  });

  it("the audio category shows the page and the Global Instructions; leaving it clears the header", async () => {
    vi.stubGlobal("navigator", {
      ...navigator,
      mediaDevices: {
        getUserMedia: async () => ({ getTracks: () => [] }),
        enumerateDevices: async () => [],
      },
    });
    await h.seed({});
    await mountShell("/settings/audio-transcription");
    expect(screen.getByText("Input Device")).toBeTruthy();
    expect(screen.getByText("Global Instructions")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Add Model" })).toBeTruthy();
    await click(screen.getByTestId("settings-nav-general"));
    expect(screen.queryByRole("button", { name: "Add Model" })).toBeNull();
    vi.unstubAllGlobals();
  });

  it("the header hook outside its provider says so", async () => {
    const { useSettingsHeader } = await import("../components/SettingsHeader");
    function Orphan() {
      useSettingsHeader();
      return null;
    }
    expect(() => render(<Orphan />)).toThrow(
      "useSettingsHeader must be used within SettingsHeaderProvider",
    );
  });
});

describe("Global Instructions", () => {
  it("saving an emptied prompt stores the empty text and shows the default again", async () => {
    const { getPolishingStyle } = await import("../../ai");
    const fallback = getPolishingStyle("clean-up")!.systemPrompt;
    await h.seed({ custom_polishing_prompts: { "clean-up": "Be brief." } });
    const { PolishingPromptSettings } = await import("./PolishingPromptSettings");
    await h.mount(<PolishingPromptSettings />);
    const editor = screen.getByLabelText<HTMLTextAreaElement>("System Prompt");
    expect(editor.value).toBe("Be brief.");
    expect(button("Reset to Default")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Save Changes" })).toBeNull();

    fireEvent.change(editor, { target: { value: "" } });
    await click(button("Save Changes"));
    await waitFor(() => expect(editor.value).toBe(fallback));
    expect(await h.stored("custom_polishing_prompts")).toEqual({ "clean-up": "" });
    expect(screen.queryByRole("button", { name: "Reset to Default" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Save Changes" })).toBeNull();

    fireEvent.change(editor, { target: { value: "Keep every word." } });
    await click(button("Save Changes"));
    await waitFor(() =>
      expect(state().customPolishingPrompts["clean-up"]).toBe("Keep every word."),
    );
    await click(button("Reset to Default"));
    await waitFor(() => expect(editor.value).toBe(fallback));
    expect(await h.stored("custom_polishing_prompts")).toEqual({});
  });
});

describe("the General page", () => {
  type Listener = (event: unknown, state: UpdateState) => void;
  let listeners: Set<Listener>;
  let app: Record<string, ReturnType<typeof vi.fn>>;
  const downloaded: UpdateState = {
    status: "downloaded",
    currentVersion: "1.27.1",
    latestVersion: "1.28.0",
  };

  beforeEach(() => {
    listeners = new Set();
    app = {
      getUpdateState: vi.fn(async () => downloaded),
      checkForUpdates: vi.fn(),
      installUpdate: vi.fn(),
      onUpdateStateChanged: vi.fn((listener: Listener) => listeners.add(listener)),
      offUpdateStateChanged: vi.fn((listener: Listener) => listeners.delete(listener)),
      showLogsInFinder: vi.fn(async () => "/logs"),
      copyDiagnostics: vi.fn(async () => {
        throw new Error("clipboard unavailable");
      }),
      sendBugReport: vi.fn(async () => "mailto:x"),
    };
    Object.assign(window.electronAPI.app, app);
  });

  async function mountGeneral() {
    await h.seed({});
    const { GeneralSettingsPage } = await import("./GeneralSettingsPage");
    return h.mount(<GeneralSettingsPage />);
  }
  const line = () => screen.getByTestId("update-status").textContent;
  const send = (next: UpdateState) =>
    act(async () => {
      for (const listener of listeners) listener({ channel: "app:updateStateChanged" }, next);
    });

  it("a downloaded update: Later marks it, a failed install says so, a new status clears the mark", async () => {
    await mountGeneral();
    expect(screen.getByText("v1.27.1")).toBeTruthy();
    expect(line()).toBe("v1.28.0 has been downloaded and is ready to install.");
    await click(button("Later"));
    expect(line()).toBe("Update downloaded. It will install when you restart Marglets.");
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();

    app.installUpdate!.mockRejectedValueOnce(new Error("no"));
    await click(button("Restart & install"));
    expect(line()).toBe("Could not restart and install the update.");
    expect(button("Check for updates").hasAttribute("disabled")).toBe(false);

    await send({ ...downloaded });
    expect(button("Later")).toBeTruthy();
    await send({ status: "checking", currentVersion: "1.27.1" });
    expect(button("Checking...").hasAttribute("disabled")).toBe(true);
  });

  it("a check that fails shows the toast with its text; a failing call falls back", async () => {
    app.getUpdateState!.mockRejectedValueOnce(new Error("no state"));
    await mountGeneral();
    expect(line()).toBe("Could not read update status.");

    app.checkForUpdates!.mockResolvedValueOnce({
      status: "error",
      currentVersion: "1.27.1",
      message: "Could not read the update manifest: 404",
    });
    await click(button("Check for updates"));
    expect(line()).toBe("Could not read the update manifest: 404");
    expect(toasts.error).toHaveBeenLastCalledWith("Update check failed", {
      description: "Could not read the update manifest: 404",
      duration: 7000,
      id: "update-check-error",
    });

    app.checkForUpdates!.mockRejectedValueOnce(new Error("bridge gone"));
    await click(button("Check for updates"));
    expect(line()).toBe("Update check failed.");
    expect(toasts.error).toHaveBeenLastCalledWith("Update check failed", {
      description: "bridge gone",
      duration: 7000,
      id: "update-check-error",
    });

    app.checkForUpdates!.mockResolvedValueOnce({ status: "unavailable", currentVersion: "1.27.1" });
    await click(button("Check for updates"));
    expect(line()).toBe("Automatic updates are not available for this build.");
    expect(toasts.error).toHaveBeenCalledTimes(2);
  });

  it("diagnostics report each outcome under the buttons", async () => {
    await mountGeneral();
    await click(button("Show logs in file manager"));
    await screen.findByText("Logs folder opened.");
    await click(button("Copy diagnostics"));
    await screen.findByText("Diagnostics action failed.");
    await click(button("Send feedback"));
    await screen.findByText("Feedback email opened.");
    expect(app.sendBugReport).toHaveBeenCalledTimes(1);
  });

  it("the telemetry switch stores the answer from the settings", async () => {
    await mountGeneral();
    const toggle = screen.getByRole("switch", { name: "Help improve Marglets" });
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await click(toggle);
    await waitFor(() => expect(state().telemetryEnabled).toBe(false));
    expect(await h.stored("telemetry_enabled")).toBe(false);
  });
});
