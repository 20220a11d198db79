import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { quietConsole, startPageHarness, type PageHarness } from "./testing";

const MASK = "\u2022".repeat(8);

let h: PageHarness;
let alerts: string[];
let errors: ReturnType<typeof quietConsole>;
let stopped: number;

function stubMediaDevices(options: { denied?: boolean } = {}) {
  stopped = 0;
  const devices = [
    { kind: "audioinput", deviceId: "default", label: "Default", groupId: "" },
    { kind: "audioinput", deviceId: "a1b2c3d4e5f6", label: "", groupId: "" },
    { kind: "audioinput", deviceId: "usb-mic-id", label: "USB Mic", groupId: "" },
    { kind: "videoinput", deviceId: "camera-id", label: "Camera", groupId: "" },
  ];
  vi.stubGlobal("navigator", {
    ...navigator,
    mediaDevices: {
      getUserMedia: async () => {
        if (options.denied) throw new DOMException("Permission denied", "NotAllowedError");
        return { getTracks: () => [{ stop: () => (stopped += 1) }] };
      },
      enumerateDevices: async () => devices,
    },
  });
}

beforeEach(async () => {
  errors = quietConsole();
  alerts = [];
  vi.stubGlobal("alert", (message: string) => alerts.push(message));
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
const button = (name: string | RegExp, scope: HTMLElement = document.body) =>
  within(scope).getByRole("button", { name });

/** Opens a select as a pointer would and gives the texts of its options. */
async function openSelect(trigger: HTMLElement): Promise<string[]> {
  await act(
    async () =>
      void fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" }),
  );
  return screen.getAllByRole("option").map((option) => option.textContent ?? "");
}

async function mountPage() {
  const { AudioSettingsPage } = await import("./AudioSettingsPage");
  return h.mount(<AudioSettingsPage />);
}

describe("the input device", () => {
  it("lists the inputs after asking for access; an unnamed one gets a short name", async () => {
    stubMediaDevices();
    await h.seed({});
    await mountPage();
    await waitFor(() => expect(stopped).toBe(1));
    expect(await openSelect(screen.getByLabelText("Device"))).toEqual([
      "Default System Microphone",
      "Microphone a1b2c...",
      "USB Mic",
    ]);
    await act(async () => void fireEvent.click(screen.getByRole("option", { name: "USB Mic" })));
    await waitFor(() => expect(state().audioConfig.microphoneId).toBe("usb-mic-id"));
    expect(await h.stored("audio_config")).toMatchObject({ microphoneId: "usb-mic-id" });
    expect(screen.getByText("Active")).toBeTruthy();
  });

  it("with access denied only the default is offered, and choosing it hides the mark", async () => {
    stubMediaDevices({ denied: true });
    await h.seed({
      audio_config: {
        microphoneId: "usb-mic-id",
        whisperModel: "openai/whisper-small",
        language: "auto",
      },
    });
    await mountPage();
    await waitFor(() =>
      expect(errors.mock.calls.some((call) => call[0] === "Failed to list audio devices:")).toBe(
        true,
      ),
    );
    expect(screen.getByText("Active")).toBeTruthy();
    expect(await openSelect(screen.getByLabelText("Device"))).toEqual([
      "Default System Microphone",
    ]);
    await act(async () => void fireEvent.click(screen.getByRole("option")));
    await waitFor(() => expect(state().audioConfig.microphoneId).toBe("default"));
    expect(screen.queryByText("Active")).toBeNull();
  });
});

describe("the model dialog", () => {
  it("reads the downloads at each opening, downloads without choosing, and saves the chosen file", async () => {
    stubMediaDevices();
    h.downloaded.add("whisper:ggml-small.bin");
    let statusChecks = 0;
    h.fake.commands.set("models_get_status", ({ kind, modelId }) => {
      statusChecks += 1;
      if (modelId === "ggml-base.bin") throw new Error("status failed");
      return { downloaded: h.downloaded.has(`${String(kind)}:${String(modelId)}`) };
    });
    const running = new Promise<null>(() => {});
    const ipc = window.__MARGLETS_IPC__!;
    const invoke = ipc.invoke;
    ipc.invoke = (cmd, args) => (cmd === "models_download" ? running : invoke(cmd, args));
    await h.seed({});
    await mountPage();

    await click(button("Add Model", screen.getByTestId("header-actions")));
    const row = (file: string) =>
      document.querySelector<HTMLElement>(`[data-model-file="${file}"]`)!;
    await waitFor(() => expect(row("ggml-small.bin")).toBeTruthy());
    const checksAtOpening = statusChecks;
    expect(row("ggml-small.bin").textContent).toContain(" Ready");
    // A failing check shows the file with its Download button.
    expect(button("Download", row("ggml-base.bin"))).toBeTruthy();

    await click(button("Download", row("ggml-tiny.bin")));
    expect(row("ggml-tiny.bin").querySelector("[role=radio]")!.getAttribute("aria-checked")).toBe(
      "false",
    );
    await waitFor(() => expect(h.events.listenCalls).toContain("models:progress"));
    const emit = (payload: Record<string, unknown>) =>
      act(async () =>
        h.events.emit("models:progress", { kind: "whisper", modelId: "ggml-tiny.bin", ...payload }),
      );
    await emit({
      type: "model-download-started",
      name: "Whisper Tiny",
      size: "75 MB",
      resumed: false,
    });
    await emit({ type: "model-download-progress", downloaded: 1, total: 3, percent: 33.3 });
    expect(row("ggml-tiny.bin").textContent).toContain("Downloading...");
    expect(row("ggml-tiny.bin").textContent).toContain("33%");
    expect(row("ggml-tiny.bin").querySelector("[role=progressbar]")).toBeTruthy();
    await emit({ type: "model-download-complete" });
    expect(row("ggml-tiny.bin").textContent).toContain(" Ready");

    await click(button("Download", row("ggml-medium.bin")));
    await waitFor(() =>
      expect(h.events.listenCalls.filter((name) => name === "models:progress")).toHaveLength(2),
    );
    await act(async () =>
      h.events.emit("models:progress", {
        kind: "whisper",
        modelId: "ggml-medium.bin",
        type: "model-download-error",
        error: "Failed to download: HTTP 404",
      }),
    );
    expect(row("ggml-medium.bin").textContent).toContain(" Download failed");

    await click(row("ggml-tiny.bin"));
    expect(row("ggml-tiny.bin").querySelector("[role=radio]")!.getAttribute("aria-checked")).toBe(
      "true",
    );
    fireEvent.change(screen.getByLabelText("Model Name"), { target: { value: "Tiny" } });
    await click(button("Save"));
    await waitFor(() => expect(state().audioModels).toHaveLength(2));
    expect(state().audioModels[1]).toMatchObject({
      name: "Tiny",
      providerId: "audio-provider-whisper-local",
      modelId: "ggml-tiny.bin",
      language: "auto",
    });

    // Opening again reads the states again.
    await click(button("Add Model", screen.getByTestId("header-actions")));
    await waitFor(() => expect(statusChecks).toBeGreaterThanOrEqual(checksAtOpening + 5));
  });

  it("the built-in tab drops a stored path; the custom tab keeps it and takes a chosen file", async () => {
    stubMediaDevices();
    const answers: unknown[] = ["/home/me/models/ggml-tuned.bin"];
    h.fake.commands.set("plugin:dialog|open", () => answers.shift() ?? null);
    await h.seed({
      audio_models: [
        {
          id: "m",
          name: "Mixed",
          providerId: "audio-provider-whisper-local",
          modelId: "ggml-small.bin",
          modelPath: "/old/path.bin",
          language: "de",
        },
      ],
    });
    await mountPage();
    const card = screen.getByTestId("audio-model-card");
    expect(card.textContent).toContain("Local Whisper.cpp • DE");
    expect(card.textContent).toContain("Whisper Small");

    await click(button("Edit model", card));
    await click(button("Save"));
    await waitFor(() => expect(state().audioModels[0]!.modelPath).toBeUndefined());
    expect(await h.stored("audio_models")).toEqual([
      {
        id: "m",
        name: "Mixed",
        providerId: "audio-provider-whisper-local",
        modelId: "ggml-small.bin",
        language: "de",
      },
    ]);

    await click(button("Edit model", screen.getByTestId("audio-model-card")));
    await act(
      async () =>
        void fireEvent.mouseDown(screen.getByRole("tab", { name: "Custom Path" }), { button: 0 }),
    );
    await click(button("Browse for a model file"));
    await waitFor(() =>
      expect(screen.getByLabelText<HTMLInputElement>("Model File Path (.gguf or .bin)").value).toBe(
        "/home/me/models/ggml-tuned.bin",
      ),
    );
    expect(h.fake.calls.find((call) => call.cmd === "plugin:dialog|open")!.args).toMatchObject({
      options: {
        title: "Select Whisper Model File",
        filters: [
          { name: "Whisper Models", extensions: ["gguf", "bin"] },
          { name: "All Files", extensions: ["*"] },
        ],
      },
    });
    await click(button("Save"));
    await waitFor(() =>
      expect(state().audioModels[0]!.modelPath).toBe("/home/me/models/ggml-tuned.bin"),
    );
    expect(state().audioModels[0]!.modelId).toBe("ggml-small.bin");
  });
});

describe("providers and deletion", () => {
  it("an edited cloud provider keeps its type, address and stored key", async () => {
    stubMediaDevices();
    await h.seed({
      audio_providers: [
        { id: "local", name: "Local Whisper.cpp", type: "whisper_local" },
        {
          id: "cloud",
          name: "Cloud",
          type: "openai_api",
          baseURL: "https://api.example.com/v1",
          apiKey: "sk-audio",
        },
      ],
    });
    await mountPage();
    const [local, cloud] = screen.getAllByTestId("audio-provider-card");
    expect(local!.textContent).toContain("CPU Threads: 4");
    expect(cloud!.textContent).toContain(`API Key: ${MASK}`);
    expect(cloud!.textContent).toContain("https://api.example.com/v1");
    expect(cloud!.textContent).toContain("OpenAI API");

    await click(button("Edit provider", cloud));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Renamed" } });
    await click(button("Save"));
    await waitFor(() => expect(state().audioProviders[1]!.name).toBe("Renamed"));
    const stored = (await h.stored("audio_providers")) as Record<string, unknown>[];
    expect(stored[1]).toEqual({
      id: "cloud",
      name: "Renamed",
      type: "openai_api",
      baseURL: "https://api.example.com/v1",
      apiKey: "sk-audio",
    });

    await click(button("Edit provider", local));
    fireEvent.change(screen.getByLabelText("CPU Threads"), { target: { value: "8" } });
    await click(button("Save"));
    await waitFor(() => expect(state().audioProviders[0]!.threads).toBe(8));
  });

  it("deleting the only model shows the refusal and keeps it", async () => {
    stubMediaDevices();
    await h.seed({});
    await mountPage();
    await click(button("Delete model", screen.getByTestId("audio-model-card")));
    expect(
      screen.getByText("This action cannot be undone. This will permanently delete this model."),
    ).toBeTruthy();
    await click(button("Delete"));
    expect(alerts).toEqual(["Cannot delete the last audio model"]);
    expect(state().audioModels).toHaveLength(1);
    expect(errors.mock.calls.some((call) => call[0] === "Failed to delete audio model:")).toBe(
      true,
    );
  });
});
