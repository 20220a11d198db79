import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { quietConsole, startPageHarness, type PageHarness } from "./testing";

let h: PageHarness;
let errors: ReturnType<typeof quietConsole>;

beforeEach(async () => {
  errors = quietConsole();
  vi.stubGlobal("navigator", {
    ...navigator,
    mediaDevices: {
      getUserMedia: async () => ({ getTracks: () => [] }),
      enumerateDevices: async () => [],
    },
  });
  // Radix's select asks for these, which jsdom lacks.
  Element.prototype.scrollIntoView ??= () => {};
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => {};
  h = await startPageHarness();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  h.fake.dispose();
});

const state = () => h.store.useSettingsStore.getState();
const click = (element: HTMLElement) => act(async () => void fireEvent.click(element));
const dialog = () => screen.queryByRole("dialog");

const local = {
  id: "l",
  name: "Marglets Local AI",
  type: "local_llama",
  baseURL: "",
  apiKey: "",
  modelFile: "gemma-4-E4B-it-Q4_K_M.gguf",
};
const preset = { id: "p", name: "Gemma", providerId: "l", modelId: local.modelFile };

async function modelsPage(): Promise<ReactElement> {
  const { ModelsSettingsPage } = await import("./ModelsSettingsPage");
  return <ModelsSettingsPage />;
}
async function audioPage(): Promise<ReactElement> {
  const { AudioSettingsPage } = await import("./AudioSettingsPage");
  return <AudioSettingsPage />;
}

/** Opens the dialog of an item on its page. */
async function editOnModelsPage(label: string) {
  const advanced = screen.getByRole("button", { name: "Advanced settings" });
  if (advanced.getAttribute("aria-expanded") !== "true") await click(advanced);
  await click(screen.getByRole("button", { name: label }));
}
async function editOnAudioPage(testId: string, label: string) {
  await click(within(screen.getByTestId(testId)).getByRole("button", { name: label }));
}

describe("a failed save in a settings dialog", () => {
  it.each([
    {
      dialog: "AI provider",
      page: modelsPage,
      seed: { ai_providers: [local] },
      open: () => editOnModelsPage("Edit provider"),
      nameField: "Name",
      key: "ai_providers",
      title: "Could not save the provider.",
      saved: () => state().providers[0]!.name,
      log: "Failed to save provider:",
    },
    {
      dialog: "model preset",
      page: modelsPage,
      seed: { ai_providers: [local], ai_presets: [preset] },
      open: () => editOnModelsPage("Edit model"),
      nameField: "Preset Name",
      key: "ai_presets",
      title: "Could not save the preset.",
      saved: () => state().presets[0]!.name,
      log: "Failed to save preset:",
    },
    {
      dialog: "audio provider",
      page: audioPage,
      seed: {},
      open: () => editOnAudioPage("audio-provider-card", "Edit provider"),
      nameField: "Name",
      key: "audio_providers",
      title: "Could not save the provider.",
      saved: () => state().audioProviders[0]!.name,
      log: "Failed to save audio provider:",
    },
    {
      dialog: "audio model",
      page: audioPage,
      seed: {},
      open: () => editOnAudioPage("audio-model-card", "Edit model"),
      nameField: "Model Name",
      key: "audio_models",
      title: "Could not save the model.",
      saved: () => state().audioModels[0]!.name,
      log: "Failed to save audio model:",
    },
  ])(
    "keeps the $dialog dialog open and says why, until a save succeeds",
    async ({ page, seed, open, nameField, key, title, saved, log }) => {
      await h.seed(seed);
      for (const event of ["INSERT", "UPDATE"] as const) {
        h.fake.refuseWrites("settings", event, `NEW.key = '${key}' AND NEW.value LIKE '%Broken%'`);
      }
      await h.mount(await page());
      const before = saved();
      await open();

      const rename = (name: string) =>
        act(async () => {
          fireEvent.change(screen.getByLabelText(nameField), { target: { value: name } });
        });
      await rename("Broken");
      await click(within(dialog()!).getByRole("button", { name: "Save" }));
      const alert = await within(dialog()!).findByRole("alert");
      expect(alert.textContent).toBe(`${title}error returned from database: disk I/O error`);
      expect(saved()).toBe(before);
      expect(errors).toHaveBeenCalledWith(log, "error returned from database: disk I/O error");

      await rename("Mended");
      await click(within(dialog()!).getByRole("button", { name: "Save" }));
      await waitFor(() => expect(dialog()).toBeNull());
      expect(saved()).toBe("Mended");

      // Opened again, the dialog starts without the old failure.
      await open();
      expect(within(dialog()!).queryByRole("alert")).toBeNull();
    },
  );

  it("masks the key the user typed when the failure repeats it", async () => {
    h.fake.commands.set("secrets_encrypt", ({ value }) => {
      throw new Error(`cannot seal ${String(value)}: keyring locked`);
    });
    await h.seed({});
    await h.mount(await modelsPage());
    await click(
      within(screen.getByTestId("header-actions")).getByRole("button", { name: "Add Provider" }),
    );
    const field = (label: string | RegExp, value: string) =>
      act(async () => {
        fireEvent.change(screen.getByLabelText(label), { target: { value } });
      });
    await act(async () => {
      fireEvent.pointerDown(screen.getByLabelText("Type"), { button: 0, pointerType: "mouse" });
    });
    await click(screen.getByRole("option", { name: "OpenAI Compatible" }));
    await field("Name", "Cloud");
    await field("Base URL", "http://127.0.0.1:9/v1");
    await field(/API Key/, "typed-secret-42");
    await click(within(dialog()!).getByRole("button", { name: "Save" }));

    const alert = await within(dialog()!).findByRole("alert");
    expect(alert.textContent).toBe(
      `Could not save the provider.cannot seal ${"\u2022".repeat(8)}: keyring locked`,
    );
    expect(state().providers).toEqual([]);
  });
});
