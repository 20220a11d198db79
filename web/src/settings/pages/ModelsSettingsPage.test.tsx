import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { LISTED_MODELS, startFakeOpenAi } from "../../ai/providers/testing/fakeOpenAi";
import { quietConsole, startPageHarness, type PageHarness } from "./testing";

const GEMMA = "gemma-4-E4B-it-Q4_K_M.gguf";
const MASK = "\u2022".repeat(8);

let h: PageHarness;
let alerts: string[];

beforeEach(async () => {
  quietConsole();
  alerts = [];
  vi.stubGlobal("alert", (message: string) => alerts.push(message));
  h = await startPageHarness();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  h.fake.dispose();
});

const state = () => h.store.useSettingsStore.getState();
const click = (element: HTMLElement) => act(async () => void fireEvent.click(element));
const button = (name: string | RegExp, scope: HTMLElement = document.body) =>
  within(scope).getByRole("button", { name });

async function mountPage() {
  const { ModelsSettingsPage } = await import("./ModelsSettingsPage");
  return h.mount(<ModelsSettingsPage />);
}

describe("Set as active on a downloaded catalogue file", () => {
  it("makes the local provider and a preset named after the file once, active for both tasks", async () => {
    h.downloaded.add(`llm:${GEMMA}`);
    h.otherLlmFiles.push({ file: "llama-2-7b.gguf", sizeBytes: 2 ** 31 });
    await h.seed({});
    await mountPage();

    expect(screen.getByText("No AI model set up yet")).toBeTruthy();
    expect(button("Add Model", screen.getByTestId("header-actions")).hasAttribute("disabled")).toBe(
      true,
    );
    await click(button("Show advanced settings"));
    const rows = await screen.findAllByTestId("local-model-row");
    expect(rows.map((row) => row.textContent)).toEqual([
      expect.stringContaining("Gemma 4 E4B (Q4_K_M)5.34 GB"),
      expect.stringContaining("llama-2-7b.gguf2.00 GB - incompatible with this runtime"),
    ]);
    expect(button("Set as active", rows[1]).hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("Set up local AI")).toBeTruthy();

    for (let press = 0; press < 2; press += 1) {
      await click(button("Set as active", rows[0]));
      await waitFor(() => expect(state().activeMargletPresetId).not.toBe(""));
    }
    expect(state().providers).toEqual([
      {
        id: expect.any(String),
        name: "Marglets Local AI",
        type: "local_llama",
        baseURL: "",
        apiKey: "",
        modelFile: GEMMA,
      },
    ]);
    const presetId = state().presets[0]!.id;
    expect(state().presets).toEqual([
      {
        id: presetId,
        name: "Gemma 4 E4B (Q4_K_M)",
        providerId: state().providers[0]!.id,
        modelId: GEMMA,
      },
    ]);
    expect(await h.stored("active_polisher_preset_id")).toBe(presetId);
    expect(await h.stored("active_marglet_preset_id")).toBe(presetId);
    expect(state().llmReady).toBe(true);

    const card = screen.getByTestId("active-model-card");
    expect(card.textContent).toContain("Local");
    expect(card.textContent).toContain("No data leaves this computer");
    expect(screen.getByText("Restart")).toBeTruthy();
  });

  it("shows a download's percent on its button and the file once it is complete", async () => {
    // The download runs until the test lets it finish.
    let finish!: () => void;
    const running = new Promise<null>((resolve) => (finish = () => resolve(null)));
    const ipc = window.__MARGLETS_IPC__!;
    const invoke = ipc.invoke;
    ipc.invoke = (cmd, args) => (cmd === "models_download" ? running : invoke(cmd, args));
    await h.seed({});
    await mountPage();
    await click(button("Show advanced settings"));
    expect(screen.getByText("No local LLM models downloaded yet.")).toBeTruthy();

    await click(button("Download model"));
    expect(button("0%").hasAttribute("disabled")).toBe(true);
    await waitFor(() => expect(h.events.listenCalls).toContain("models:progress"));
    const progress = (percent: number) =>
      h.events.emit("models:progress", {
        type: "model-download-progress",
        kind: "llm",
        modelId: GEMMA,
        downloaded: 1,
        total: 2,
        percent,
      });
    await act(async () => progress(42.4));
    expect(button("42%").hasAttribute("disabled")).toBe(true);
    // Another kind's events are not this page's.
    await act(async () =>
      h.events.emit("models:progress", {
        type: "model-download-progress",
        kind: "whisper",
        modelId: GEMMA,
        downloaded: 1,
        total: 2,
        percent: 90,
      }),
    );
    expect(screen.queryByText("90%")).toBeNull();

    h.downloaded.add(`llm:${GEMMA}`);
    await act(async () => {
      h.events.emit("models:progress", {
        type: "model-download-complete",
        kind: "llm",
        modelId: GEMMA,
      });
      finish();
    });
    await screen.findByTestId("local-model-row");
    expect(button("Download model").hasAttribute("disabled")).toBe(false);
  });
});

describe("the AI Model section", () => {
  const local = {
    id: "local",
    name: "Marglets Local AI",
    type: "local_llama",
    baseURL: "",
    apiKey: "",
    modelFile: GEMMA,
  };
  const presets = [
    { id: "p1", name: "First", providerId: "local", modelId: GEMMA },
    { id: "p2", name: "Second", providerId: "local", modelId: GEMMA },
  ];

  it("starts with separate models when the tasks differ; switching it off makes one serve both", async () => {
    await h.seed({
      ai_providers: [local],
      ai_presets: presets,
      active_polisher_preset_id: "p1",
      active_marglet_preset_id: "p2",
    });
    await mountPage();
    const cards = screen.getAllByTestId("active-model-card");
    expect(cards.map((card) => card.textContent)).toEqual([
      expect.stringContaining("Transcript polishing"),
      expect.stringContaining("Note generation"),
    ]);
    const toggle = screen.getByRole("switch", { name: "Use different models for each task" });
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Cleans up and formats raw transcripts.")).toBeTruthy();

    await click(toggle);
    await waitFor(() => expect(state().activeMargletPresetId).toBe("p1"));
    expect(await h.stored("active_marglet_preset_id")).toBe("p1");
    expect(screen.getByText("Which model should Marglets use?")).toBeTruthy();
    const single = screen.getAllByTestId("active-model-card");
    expect(single).toHaveLength(1);
    expect(single[0]!.textContent).not.toContain("Transcript polishing");

    // Switching it on again changes no setting.
    await click(toggle);
    expect(state()).toMatchObject({ activePolisherPresetId: "p1", activeMargletPresetId: "p1" });
  });

  it("refused deletions show the store's reason and keep the item", async () => {
    await h.seed({ ai_providers: [local], ai_presets: [presets[0]] });
    await mountPage();
    await click(button("Advanced settings"));

    await click(button("Delete provider"));
    expect(
      screen.getByText("This action cannot be undone. This will permanently delete this provider."),
    ).toBeTruthy();
    await click(button("Delete"));
    expect(alerts).toEqual([
      "Cannot delete provider that is used by a preset. Please update or delete the preset first.",
    ]);
    await click(button("Cancel"));
    await click(button("Delete model"));
    expect(
      screen.getByText("This action cannot be undone. This will permanently delete this preset."),
    ).toBeTruthy();
    await click(button("Delete"));
    expect(alerts.at(-1)).toBe("Cannot delete the last preset");
    expect(state().providers).toHaveLength(1);
    expect(state().presets).toHaveLength(1);
    expect(await h.stored("ai_presets")).toHaveLength(1);
  });
});

describe("the provider dialog's connection test", () => {
  let api: Awaited<ReturnType<typeof startFakeOpenAi>>;
  beforeAll(async () => {
    api = await startFakeOpenAi();
  });
  afterAll(() => api.close());

  it("tests a saved provider with its stored key, records nothing, and drops the key with its address", async () => {
    (await import("../../ai/providers")).setProviderTransport(globalThis.fetch);
    api.reset();
    const baseURL = api.url("ok");
    await h.seed({
      ai_providers: [{ id: "c", name: "Cloud", type: "openai_compat", baseURL, apiKey: "sk-live" }],
      ai_presets: [{ id: "p", name: "Mistral", providerId: "c", modelId: LISTED_MODELS[0] }],
    });
    await mountPage();
    const card = screen.getByTestId("active-model-card");
    expect(card.textContent).toContain("Cloud");
    expect(card.textContent).toContain("Text is sent to Cloud");

    await click(button("Advanced settings"));
    expect(screen.getByTestId("provider-card").textContent).toContain(`API Key: ${MASK}`);
    await click(button("Edit provider"));
    const key = screen.getByLabelText<HTMLInputElement>(/API Key/);
    expect(key.value).toBe(MASK);
    await click(button("Test Connection"));
    await screen.findByText(/Connection successful\. Found 3 model\(s\)/);
    expect(api.seen.at(-1)!.headers.authorization).toBe("Bearer sk-live");
    expect(
      ((await h.stored("ai_providers")) as { validatedModels?: unknown }[])[0]!.validatedModels,
    ).toBe(undefined);

    const url = screen.getByLabelText<HTMLInputElement>("Base URL");
    await act(async () => void fireEvent.change(url, { target: { value: api.url("other") } }));
    expect(key.value).toBe("");
    expect(button("Test Connection").hasAttribute("disabled")).toBe(true);
    expect(button("Save").hasAttribute("disabled")).toBe(true);
  });
});
