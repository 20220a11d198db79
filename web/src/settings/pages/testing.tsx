// Test support: the settings pages over the real store, settings service and SQLite (the native side
// faked by FakeNative), as a fresh page load sees them.
import { act, configure, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { MemoryRouter } from "react-router";
import { vi } from "vitest";
import { NativeEvents } from "../../compat/testing/nativeEvents";
import { FakeNative } from "../../data/testing/fakeNative";
import { loadPage } from "../../data/testing/page";

// The store's writes go through SQLite and the layer; a loaded machine needs more than a second.
configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

export interface PageHarness {
  fake: FakeNative;
  events: NativeEvents;
  /** Native model files present: "whisper:<file>" or "llm:<file>". */
  downloaded: Set<string>;
  /** Model files outside the catalogue, as the native listing gives them. */
  otherLlmFiles: { file: string; sizeBytes: number }[];
  store: typeof import("../store");
  seed(values: Record<string, unknown>): Promise<void>;
  stored(key: string): Promise<unknown>;
  mount(element: ReactElement): Promise<ReturnType<typeof render>>;
}

export async function startPageHarness(): Promise<PageHarness> {
  const fake = new FakeNative();
  const downloaded = new Set<string>();
  const otherLlmFiles: { file: string; sizeBytes: number }[] = [];
  fake.sealSecrets();
  fake.commands.set("models_get_status", ({ kind, modelId }) => {
    const present = downloaded.has(`${String(kind)}:${String(modelId)}`);
    return present ? { downloaded: true, size: 1000 } : { downloaded: false };
  });
  fake.commands.set("models_has_any_whisper", () =>
    [...downloaded].some((file) => file.startsWith("whisper:")),
  );
  fake.commands.set("models_list_local_llm_files", () => [
    ...[...downloaded]
      .filter((file) => file.startsWith("llm:"))
      .map((file) => ({ file: file.slice(4), sizeBytes: 1000 })),
    ...otherLlmFiles,
  ]);
  fake.commands.set("local_llm_status", () => ({
    status: "idle",
    url: null,
    modelFile: null,
    error: null,
  }));
  fake.install();
  const events = new NativeEvents();
  window.__MARGLETS_IPC__!.listen = events.listen;

  await (await loadPage()).initDatabase();
  (await import("../../compat")).installCompatibilityLayer();
  const settings = await import("../index");
  const store = await import("../store");
  const header = await import("../components/SettingsHeader");

  return {
    fake,
    events,
    downloaded,
    otherLlmFiles,
    store,
    async seed(values) {
      for (const [key, value] of Object.entries(values)) {
        await settings.SettingsService.set(key, value);
      }
      await store.useSettingsStore.getState().init(true);
    },
    stored: (key) => settings.SettingsService.get(key),
    async mount(element) {
      // The header's buttons, where the settings shell shows them.
      function HeaderOutlet() {
        return <div data-testid="header-actions">{header.useSettingsHeader().headerActions}</div>;
      }
      const view = render(
        <MemoryRouter>
          <header.SettingsHeaderProvider>
            <HeaderOutlet />
            {element}
          </header.SettingsHeaderProvider>
        </MemoryRouter>,
      );
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      return view;
    },
  };
}

/** Quiets the console; returns the error spy. */
export function quietConsole() {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  return vi.spyOn(console, "error").mockImplementation(() => {});
}
