import { act, cleanup, render, screen } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ElectronAPI } from "../compat";
import { EntryProvider } from "../entries/context";
import { installFakeEntriesApi } from "../entries/testing/fakeEntriesApi";
import { useSettingsStore } from "../settings/store";
import { initialSetupStatus } from "../setup";
import type { UpdateState } from "../updater";
import { AppShell } from "./AppShell";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts, Toaster: () => null }));
// The settings pages have their own tests; here only the route that leads to them matters.
vi.mock("../settings/pages", () => ({
  SettingsPage: () => <div data-placeholder-page="Settings" />,
}));

let menuHandlers: Map<string, () => void>;
let updateListeners: Set<(event: { channel: string }, state: UpdateState) => void>;
let checkForUpdates: ReturnType<typeof vi.fn>;
let location = "";

function Where() {
  location = useLocation().pathname;
  return null;
}

function installShellLayer() {
  const fake = installFakeEntriesApi();
  menuHandlers = new Map();
  const menu = new Proxy(
    {},
    {
      get: (_target, name: string) => (callback: () => void) => {
        const event = name.replace(/^(on|off)/, "");
        if (name.startsWith("on")) menuHandlers.set(event, callback);
        else menuHandlers.delete(event);
      },
    },
  );
  updateListeners = new Set();
  checkForUpdates = vi.fn(async (): Promise<UpdateState> => ({
    status: "up-to-date",
    currentVersion: "1.27.1",
  }));
  Object.assign(window.electronAPI, {
    menu,
    app: {
      setNativeTheme: vi.fn(async () => {}),
      checkForUpdates,
      onUpdateStateChanged: (listener: never) => updateListeners.add(listener),
      offUpdateStateChanged: (listener: never) => updateListeners.delete(listener),
    },
    transcription: { run: vi.fn(), onProgress: vi.fn(), offProgress: vi.fn() },
    files: { selectAudioFiles: vi.fn(async () => []) },
    onboarding: {
      getLocalSetupStatus: vi.fn(async () => initialSetupStatus()),
      onStatus: vi.fn(),
      offStatus: vi.fn(),
    },
    templates: { getAll: vi.fn(async () => []) },
  } as unknown as Partial<ElectronAPI>);
  return fake;
}

function setStore(isInitialized: boolean, appReady: boolean, answered: boolean) {
  useSettingsStore.setState({
    isInitialized,
    appReady,
    telemetryPreferenceResolved: answered,
    init: async () => {},
  });
}

async function mount(route: string) {
  const view = render(
    <MemoryRouter initialEntries={[route]}>
      <EntryProvider>
        <AppShell />
        <Where />
      </EntryProvider>
    </MemoryRouter>,
  );
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return view;
}

const shown = () => {
  if (document.querySelector("[data-entry-page]")) return "Inbox";
  if (document.querySelector("[data-onboarding-screen]")) return "Onboarding";
  const page = document.querySelector("[data-placeholder-page]");
  return page ? page.getAttribute("data-placeholder-page") : "";
};
const hasSidebar = () => screen.queryByRole("navigation", { name: "Main" }) !== null;

// The pages past the inbox load when first opened: loaded once here, a mount shows them at once.
beforeAll(async () => {
  await Promise.all([
    import("../onboarding/OnboardingPage"),
    import("../help/HelpPage"),
    import("../templates/TemplatesPage"),
    import("../templates/TemplateEditorPage"),
  ]);
});

beforeEach(() => {
  installShellLayer();
  vi.stubGlobal(
    "matchMedia",
    vi.fn(() => ({ matches: false, addEventListener: vi.fn(), removeEventListener: vi.fn() })),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the onboarding gate", () => {
  // initialised, ready, answered, route -> where the user lands and what shows.
  const cases: [boolean, boolean, boolean, string, string, string, boolean][] = [
    [false, false, false, "/", "/", "", true],
    [false, true, true, "/templates", "/templates", "", true],
    [true, false, true, "/", "/onboarding", "Onboarding", false],
    [true, true, false, "/templates/new", "/onboarding", "Onboarding", false],
    [true, false, false, "/help", "/onboarding", "Onboarding", false],
    [true, false, false, "/inline-recorder-preview", "/onboarding", "Onboarding", false],
    [true, false, false, "/settings", "/settings/general", "Settings", true],
    [true, false, false, "/settings/models", "/settings/models", "Settings", true],
    [true, false, false, "/no/such/page", "/no/such/page", "", true],
    [true, true, true, "/", "/", "Inbox", true],
    [true, true, true, "/templates/new", "/templates/new", "", true],
    [true, true, true, "/onboarding", "/", "Inbox", true],
  ];
  it.each(cases)(
    "initialised %s, ready %s, answered %s: %s lands on %s",
    async (initialised, ready, answered, route, landing, page, sidebar) => {
      setStore(initialised, ready, answered);
      await mount(route);
      expect(location).toBe(landing);
      expect(shown()).toBe(page);
      expect(hasSidebar()).toBe(sidebar);
    },
  );

  it("leaves the onboarding by itself once the store turns ready", async () => {
    setStore(true, false, true);
    await mount("/");
    expect(location).toBe("/onboarding");
    await act(async () => setStore(true, true, true));
    expect(location).toBe("/");
    expect(shown()).toBe("Inbox");
  });

  it("a gated page falls back to the onboarding when readiness is lost", async () => {
    setStore(true, true, true);
    await mount("/templates");
    await act(async () => setStore(true, false, true));
    expect(location).toBe("/onboarding");
  });
});

describe("menu commands", () => {
  it.each([
    ["OpenSettings", "/help", "/settings/general"],
    ["NavigateInbox", "/templates", "/"],
    ["NavigateTemplates", "/", "/templates"],
    ["NewEntry", "/templates", "/"],
    ["FocusSearch", "/help", "/"],
  ])("%s from %s goes to %s", async (event, from, to) => {
    setStore(true, true, true);
    await mount(from);
    await act(async () => menuHandlers.get(event)!());
    expect(location).toBe(to);
  });

  it("search from the help page opens the entry list and focuses its search box", async () => {
    setStore(true, true, true);
    await mount("/help");
    await act(async () => menuHandlers.get("FocusSearch")!());
    await act(async () => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(location).toBe("/");
    expect(document.activeElement?.getAttribute("placeholder")).toBe("Search...");
    expect(screen.getByRole("navigation", { name: "Main" }).parentElement?.dataset.state).toBe(
      "expanded",
    );
  });

  it("a new entry from the onboarding is created and the gate keeps the onboarding", async () => {
    setStore(true, false, false);
    const fake = installShellLayer();
    await mount("/onboarding");
    const before = fake.entries.create.mock.calls.length;
    await act(async () => menuHandlers.get("NewEntry")!());
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(fake.entries.create.mock.calls.length).toBe(before + 1);
    expect(location).toBe("/onboarding");
  });

  it("every handler is removed when the shell goes", async () => {
    setStore(true, true, true);
    const view = await mount("/");
    expect(menuHandlers.size).toBe(7);
    view.unmount();
    expect(menuHandlers.size).toBe(0);
  });
});

describe("update toasts", () => {
  const tell = (state: UpdateState) =>
    act(async () => {
      for (const listener of updateListeners)
        listener({ channel: "app:updateStateChanged" }, state);
    });

  beforeEach(() => {
    toasts.error.mockClear();
    toasts.success.mockClear();
  });

  it("a failed check, and a downloaded update with and without its version", async () => {
    setStore(true, true, true);
    await mount("/");
    await tell({ status: "checking", currentVersion: "1.27.1" });
    await tell({
      status: "error",
      currentVersion: "1.27.1",
      message: "Could not read the update manifest: 404",
    });
    await tell({ status: "downloaded", currentVersion: "1.27.1", latestVersion: "1.28.0" });
    await tell({ status: "downloaded", currentVersion: "1.27.1" });
    await tell({ status: "unavailable", currentVersion: "1.27.1" });
    expect(toasts.error.mock.calls).toEqual([
      [
        "Update check failed",
        {
          description: "Could not read the update manifest: 404",
          duration: 7000,
          id: "update-check-error",
        },
      ],
    ]);
    expect(toasts.success.mock.calls).toEqual([
      [
        "Update downloaded",
        {
          description: "Version 1.28.0 is ready to install.",
          duration: 4500,
          id: "update-downloaded",
        },
      ],
      [
        "Update downloaded",
        {
          description: "A new version is ready to install.",
          duration: 4500,
          id: "update-downloaded",
        },
      ],
    ]);
    expect(updateListeners.size).toBe(1);
  });

  it("the menu's check goes to the settings and shows a failure under the listener's id", async () => {
    setStore(true, true, true);
    await mount("/templates");
    checkForUpdates.mockResolvedValueOnce({
      status: "error",
      currentVersion: "1.27.1",
      message: "offline",
    });
    await act(async () => menuHandlers.get("CheckForUpdates")!());
    checkForUpdates.mockRejectedValueOnce(new Error("no feed"));
    await act(async () => menuHandlers.get("CheckForUpdates")!());
    checkForUpdates.mockResolvedValueOnce({ status: "checking", currentVersion: "1.27.1" });
    await act(async () => menuHandlers.get("CheckForUpdates")!());
    expect(location).toBe("/settings/general");
    expect(
      toasts.error.mock.calls.map(([title, { description, id }]) => [title, description, id]),
    ).toEqual([
      ["Update check failed", "offline", "update-check-error"],
      ["Update check failed", "no feed", "update-check-error"],
    ]);
  });
});
