import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { computeProviderConfigHash } from "../providerConfigHash";
import { LISTED_MODELS, startFakeOpenAi } from "../../ai/providers/testing/fakeOpenAi";
import { NativeEvents } from "../../compat/testing/nativeEvents";
import { FakeNative } from "../../data/testing/fakeNative";
import { loadPage } from "../../data/testing/page";
import type { AiPreset, AiProvider } from "../types";

const MASK = "\u2022".repeat(8);
const GEMMA = "gemma-4-E4B-it-Q4_K_M.gguf";
const GEMMA_SMALL = "gemma-4-E2B-it-Q8_0.gguf";

type Store = typeof import("./index");
type Settings = typeof import("../index");

let fake: FakeNative;
let events: NativeEvents;
let store: Store;
let settings: Settings;
let errors: ReturnType<typeof vi.spyOn>;

/** Native state the readiness check asks about. */
let downloaded: Set<string>;
let anyWhisper: boolean;
let serverStatus: Record<string, unknown>;

/** Every settings row written through the page, in order; a write can be held or refused. */
let writes: { key: string; value: unknown }[];
let refuseWrite: ((key: string) => boolean) | undefined;
let holdWrites: Promise<void> | undefined;

beforeEach(async () => {
  fake = new FakeNative();
  downloaded = new Set();
  anyWhisper = false;
  serverStatus = { status: "idle", url: null, modelFile: null, error: null };
  fake.sealSecrets();
  fake.commands.set("models_get_status", ({ kind, modelId }) => ({
    downloaded: downloaded.has(`${String(kind)}:${String(modelId)}`),
  }));
  fake.commands.set("models_has_any_whisper", () => anyWhisper);
  fake.commands.set("local_llm_status", () => serverStatus);
  fake.commands.set("plugin:analytics|track_event", () => null);
  fake.install();

  events = new NativeEvents();
  writes = [];
  refuseWrite = undefined;
  holdWrites = undefined;
  const ipc = window.__MARGLETS_IPC__!;
  const invoke = ipc.invoke;
  ipc.listen = events.listen;
  ipc.invoke = async (cmd, args) => {
    const { query, values } = (args ?? {}) as { query?: string; values?: unknown[] };
    if (cmd.startsWith("plugin:sql|") && /^insert into "settings"/i.test(query ?? "")) {
      const key = String(values?.[0]);
      if (holdWrites) await holdWrites;
      if (refuseWrite?.(key)) throw "error returned from database: disk I/O error";
      writes.push({ key, value: JSON.parse(String(values?.[1])) });
    }
    return invoke(cmd, args);
  };

  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  await (await loadPage()).initDatabase();
  (await import("../../compat")).installCompatibilityLayer();
  settings = await import("../index");
  store = await import("./index");
});
afterEach(() => fake.dispose());

const state = () => store.useSettingsStore.getState();

async function seed(values: Record<string, unknown>) {
  for (const [key, value] of Object.entries(values)) await settings.SettingsService.set(key, value);
  writes.length = 0;
}

const stored = (key: string) => settings.SettingsService.get(key);
const writtenKeys = () => writes.map((w) => w.key);

const localProvider = (id: string, modelFile?: string): AiProvider => ({
  id,
  name: "Marglets Local AI",
  type: "local_llama",
  baseURL: "",
  apiKey: "",
  ...(modelFile === undefined ? {} : { modelFile }),
});
const preset = (id: string, providerId: string, modelId: string): AiPreset => ({
  id,
  name: id,
  providerId,
  modelId,
});

describe("init", () => {
  it("repairs what earlier versions stored and writes it back", async () => {
    await seed({
      ai_providers: [
        { id: "old", name: "Old", type: "openai", baseURL: "https://x.test/v1", apiKey: "sk-1" },
        { ...localProvider("local", "llama-2-7b.gguf"), baseURL: "http://x", apiKey: "k" },
        localProvider("bare"),
      ],
      ai_presets: [
        preset("p1", "local", "llama-2-7b.gguf"),
        preset("p2", "old", "gpt-4o-mini"),
        preset("p3", "bare", GEMMA_SMALL),
      ],
      active_polisher_preset_id: "p2",
      active_marglet_preset_id: "gone",
    });
    await state().init();

    const repairedLocal = { ...localProvider("local", GEMMA) };
    expect(state().providers).toEqual([
      { id: "old", name: "Old", type: "openai_compat", baseURL: "https://x.test/v1", apiKey: MASK },
      repairedLocal,
      { ...localProvider("bare", GEMMA) },
    ]);
    expect(state().presets).toEqual([
      { ...preset("p1", "local", GEMMA), name: "Gemma 4 E4B (Q4_K_M)" },
      preset("p2", "old", "gpt-4o-mini"),
      preset("p3", "bare", GEMMA_SMALL),
    ]);
    // The type repair and the local repair are two writes; a stored id naming nothing stays stored.
    expect(writtenKeys()).toEqual([
      "ai_providers",
      "ai_providers",
      "ai_presets",
      "audio_config",
      "audio_providers",
      "audio_models",
      "active_audio_model_id",
    ]);
    expect((writes[0]!.value as AiProvider[])[1]!.modelFile).toBe("llama-2-7b.gguf");
    expect(((await stored("ai_providers")) as AiProvider[])[0]).toMatchObject({
      type: "openai_compat",
      apiKey: "sk-1",
    });
    expect(state()).toMatchObject({ activePolisherPresetId: "p2", activeMargletPresetId: "p1" });
    expect(await stored("active_marglet_preset_id")).toBe("gone");

    // Nothing is left to repair or default on a reload.
    await state().init(true);
    expect(writtenKeys()).toHaveLength(7);
  });

  it("with nothing stored: defaults written, both preset ids empty, nothing ready", async () => {
    anyWhisper = true;
    await state().init();
    expect(state()).toMatchObject({
      isInitialized: true,
      isLoading: false,
      presets: [],
      activePolisherPresetId: "",
      activeMargletPresetId: "",
      activeAudioModelId: "audio-model-whisper-small",
      themeMode: "system",
      customPolishingPrompts: {},
      telemetryEnabled: true,
      telemetryPreferenceResolved: false,
      whisperReady: false,
      llmReady: false,
      appReady: false,
    });
    expect(writes).toEqual([
      { key: "active_polisher_preset_id", value: "" },
      { key: "active_marglet_preset_id", value: "" },
      { key: "audio_config", value: settings.DEFAULT_AUDIO_CONFIG },
      { key: "audio_providers", value: settings.DEFAULT_AUDIO_PROVIDERS },
      { key: "audio_models", value: settings.DEFAULT_AUDIO_MODELS },
      { key: "active_audio_model_id", value: "audio-model-whisper-small" },
    ]);
  });

  it.each([
    [
      "the active model's catalogue file",
      "whisper_local",
      "ggml-small.bin",
      "ggml-small.bin",
      true,
    ],
    ["a file that is not downloaded", "whisper_local", "ggml-small.bin", "ggml-base.bin", false],
    ["any speech model, for a cloud model", "openai_api", "whisper-1", "ggml-base.bin", true],
    ["any speech model, for a custom file", "whisper_local", undefined, "ggml-base.bin", true],
  ])("asks for %s", async (_name, type, modelId, onDisk, ready) => {
    downloaded.add(`whisper:${onDisk}`);
    anyWhisper = true;
    await seed({
      audio_providers: [{ id: "ap", name: "A", type }],
      audio_models: [{ id: "am", name: "M", providerId: "ap", modelId, language: "auto" }],
      active_audio_model_id: "am",
      audio_config: settings.DEFAULT_AUDIO_CONFIG,
    });
    await state().init();
    expect(state().whisperReady).toBe(ready);
  });

  it("keeps the previous values when the load fails, and subscribes once", async () => {
    const modelStatus = fake.commands.get("models_get_status")!;
    fake.commands.set("models_get_status", () => {
      throw new Error("no models folder");
    });
    await state().init();
    expect(errors).toHaveBeenCalledWith("Failed to initialize settings:", "no models folder");
    expect(state()).toMatchObject({ isInitialized: true, isLoading: false, themeMode: "system" });
    await state().init();
    expect(events.listenCalls).toEqual([]);

    fake.commands.set("models_get_status", modelStatus);
    await state().init(true);
    await state().init(true);
    expect(events.listenCalls).toEqual(["local-llm:status-changed"]);
  });

  it("reads a stored telemetry answer", async () => {
    await seed({
      telemetry_enabled: false,
      theme_mode: "dark",
      custom_polishing_prompts: { x: "y" },
    });
    await state().init();
    expect(state()).toMatchObject({
      telemetryEnabled: false,
      telemetryPreferenceResolved: true,
      themeMode: "dark",
      customPolishingPrompts: { x: "y" },
    });
  });
});

describe("isPresetReady", () => {
  const idle = { status: "idle", url: null, modelFile: null, error: null } as const;
  const failedWith = (modelFile: string) =>
    ({ status: "error", url: null, modelFile, error: "crashed" }) as const;

  it.each([
    ["ready", GEMMA, GEMMA, [GEMMA], idle, true],
    [
      "file and model differ, both downloaded",
      GEMMA,
      GEMMA_SMALL,
      [GEMMA, GEMMA_SMALL],
      idle,
      false,
    ],
    ["not downloaded", GEMMA, GEMMA, [], idle, false],
    ["server error for the same file", GEMMA, GEMMA, [GEMMA], failedWith(GEMMA), false],
    ["server error for another file", GEMMA, GEMMA, [GEMMA], failedWith(GEMMA_SMALL), true],
    ["a file outside the catalogue", "mine.gguf", "mine.gguf", ["mine.gguf"], idle, false],
  ])("local: %s", async (_name, file, modelId, onDisk, server, ready) => {
    for (const f of onDisk) downloaded.add(`llm:${f}`);
    expect(
      await store.isPresetReady(preset("p", "l", modelId), [localProvider("l", file)], server),
    ).toBe(ready);
  });

  const cloud = (patch: Partial<AiProvider>): AiProvider => ({
    id: "c",
    name: "Cloud",
    type: "openai_compat",
    baseURL: "https://api.example.test/v1",
    apiKey: "sk-live",
    ...patch,
  });
  const hashOf = (providerType: string, baseURL: string, apiKey: string, modelId = "m") =>
    computeProviderConfigHash({ providerType, baseURL, apiKey, modelId });
  const validated = (configHash: string) => ({
    m: { validationMethod: "model_list" as const, configHash },
  });

  it.each([
    [
      "a matching hash",
      cloud({
        validatedModels: validated(
          hashOf("openai_compat", "https://api.example.test/v1", "sk-live"),
        ),
      }),
      true,
    ],
    [
      "a blank base URL",
      cloud({ baseURL: " ", validatedModels: validated(hashOf("openai_compat", " ", "sk-live")) }),
      false,
    ],
    [
      "a blank key",
      cloud({
        apiKey: " ",
        validatedModels: validated(hashOf("openai_compat", "https://api.example.test/v1", " ")),
      }),
      false,
    ],
    [
      "a keyless Ollama",
      cloud({
        type: "ollama",
        baseURL: "http://localhost:11434",
        apiKey: "",
        validatedModels: validated(hashOf("ollama", "http://localhost:11434/v1", "")),
      }),
      true,
    ],
    [
      "no entry for the model",
      cloud({ validatedModels: { other: { validationMethod: "model_list", configHash: "x" } } }),
      false,
    ],
    ["no validated models", cloud({}), false],
    [
      "an entry without a method",
      cloud({
        validatedModels: {
          m: {
            configHash: hashOf("openai_compat", "https://api.example.test/v1", "sk-live"),
          } as never,
        },
      }),
      false,
    ],
    [
      "the mask as key, whatever the hash",
      cloud({ apiKey: MASK, validatedModels: validated("fnv1a-0") }),
      true,
    ],
    [
      "a hash of another key",
      cloud({
        validatedModels: validated(
          hashOf("openai_compat", "https://api.example.test/v1", "sk-old"),
        ),
      }),
      false,
    ],
  ])("cloud: %s", async (_name, provider, ready) => {
    expect(await store.isPresetReady(preset("p", "c", "m"), [provider], idle)).toBe(ready);
  });

  it("is false without a preset, a model or a provider", async () => {
    const provider = cloud({ apiKey: MASK, validatedModels: validated("x") });
    expect(await store.isPresetReady(undefined, [provider], idle)).toBe(false);
    expect(await store.isPresetReady(preset("p", "c", "  "), [provider], idle)).toBe(false);
    expect(await store.isPresetReady(preset("p", "gone", "m"), [provider], idle)).toBe(false);
  });

  it("tests one preset active for both tasks once", async () => {
    downloaded.add(`llm:${GEMMA}`);
    const input = {
      presets: [preset("p", "l", GEMMA)],
      providers: [localProvider("l", GEMMA)],
      activePolisherPresetId: "p",
      activeMargletPresetId: "p",
      whisperReady: false,
      localLlmServer: idle,
    };
    expect(await store.computeReadiness(input)).toEqual({ llmReady: true, appReady: false });
    expect(fake.calls.filter((c) => c.cmd === "models_get_status")).toHaveLength(1);
    expect(
      await store.computeReadiness({ ...input, whisperReady: true, activeMargletPresetId: "gone" }),
    ).toEqual({ llmReady: false, appReady: false });
  });
});

describe("actions", () => {
  const cloudProvider: AiProvider = {
    id: "c",
    name: "Cloud",
    type: "openai_compat",
    baseURL: "https://api.example.test/v1",
    apiKey: "sk-live",
    validatedModels: { m: { validationMethod: "model_list", configHash: "fnv1a-1" } },
  };

  async function loaded(values: Record<string, unknown> = {}) {
    await seed({
      audio_config: settings.DEFAULT_AUDIO_CONFIG,
      audio_providers: settings.DEFAULT_AUDIO_PROVIDERS,
      audio_models: settings.DEFAULT_AUDIO_MODELS,
      active_audio_model_id: "audio-model-whisper-small",
      ...values,
    });
    await state().init();
    writes.length = 0;
    errors.mockClear();
  }

  it("change the state before the write finishes", async () => {
    await loaded();
    let release!: () => void;
    holdWrites = new Promise((resolve) => (release = resolve));
    const pending = state().setThemeMode("dark");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(state().themeMode).toBe("dark");
    expect(writes).toEqual([]);
    release();
    await pending;
    expect(await stored("theme_mode")).toBe("dark");
  });

  it.each([
    [
      "setThemeMode",
      "theme_mode",
      () => state().setThemeMode("light"),
      "Failed to save theme mode:",
    ],
    [
      "setCustomPolishingPrompt",
      "custom_polishing_prompts",
      () => state().setCustomPolishingPrompt("clean-up", "Be brief."),
      "Failed to save custom polishing prompt:",
    ],
    [
      "updateProvider",
      "ai_providers",
      () => state().updateProvider("l", { modelFile: GEMMA_SMALL }),
      "Failed to save provider:",
    ],
    [
      "deletePreset",
      "active_marglet_preset_id",
      () => state().deletePreset("p"),
      "Failed to delete preset:",
    ],
    [
      "setTelemetryEnabled",
      "telemetry_enabled",
      () => state().setTelemetryEnabled(false),
      "Failed to save telemetry preference:",
    ],
  ])(
    "%s restores the previous values and rethrows when a write fails",
    async (_n, key, act, log) => {
      downloaded.add(`llm:${GEMMA}`);
      downloaded.add("whisper:ggml-small.bin");
      await loaded({
        ai_providers: [localProvider("l", GEMMA)],
        ai_presets: [preset("p", "l", GEMMA), preset("q", "l", GEMMA_SMALL)],
        active_polisher_preset_id: "p",
        active_marglet_preset_id: "p",
      });
      expect(state().appReady).toBe(true);
      const before = { ...state() };

      refuseWrite = (written) => written === key;
      await expect(act()).rejects.toBe("error returned from database: disk I/O error");
      expect(errors).toHaveBeenCalledWith(log, "error returned from database: disk I/O error");
      const after = state();
      for (const field of [
        "providers",
        "presets",
        "activePolisherPresetId",
        "activeMargletPresetId",
        "themeMode",
        "customPolishingPrompts",
        "telemetryEnabled",
        "telemetryPreferenceResolved",
        "llmReady",
        "appReady",
      ] as const) {
        expect(after[field], field).toEqual(before[field]);
      }
    },
  );

  it("rolls back an audio model change whose readiness refresh fails, although it was written", async () => {
    await loaded();
    fake.commands.set("models_get_status", () => {
      throw new Error("models folder gone");
    });
    await expect(
      state().updateAudioModel("audio-model-whisper-small", { name: "Renamed" }),
    ).rejects.toThrow("models folder gone");
    expect(state().audioModels[0]!.name).toBe("Whisper Small (Local)");
    expect((await stored("audio_models")) as { name: string }[]).toMatchObject([
      { name: "Renamed" },
    ]);
  });

  it("keeps validated models for a new name and drops them for a new key, also one replacing the mask", async () => {
    await loaded({ ai_providers: [cloudProvider] });
    expect(state().providers[0]!.apiKey).toBe(MASK);
    await state().updateProvider("c", { name: "Renamed" });
    expect(state().providers[0]!.validatedModels).toEqual(cloudProvider.validatedModels);
    await state().updateProvider("c", { apiKey: "sk-new" });
    expect(state().providers[0]).not.toHaveProperty("validatedModels");
    expect(await stored("ai_providers")).toEqual([
      {
        id: "c",
        name: "Renamed",
        type: "openai_compat",
        baseURL: cloudProvider.baseURL,
        apiKey: "sk-new",
      },
    ]);
  });

  it("refuse deletions that would leave something dangling, changing nothing", async () => {
    await loaded({ ai_providers: [cloudProvider], ai_presets: [preset("p", "c", "m")] });
    await expect(state().deleteProvider("c")).rejects.toThrow(
      "Cannot delete provider that is used by a preset. Please update or delete the preset first.",
    );
    await expect(state().deletePreset("p")).rejects.toThrow("Cannot delete the last preset");
    await expect(state().deleteAudioModel("audio-model-whisper-small")).rejects.toThrow(
      "Cannot delete the last audio model",
    );
    await expect(state().deleteAudioProvider("audio-provider-whisper-local")).rejects.toThrow(
      "Cannot delete audio provider that is used by a model. Please update or delete the model first.",
    );
    expect(writes).toEqual([]);
    expect(state().presets).toHaveLength(1);
  });

  it("ignore ids that name nothing, with a log", async () => {
    await loaded({ ai_presets: [preset("p", "c", "m")] });
    await state().updateProvider("x", { name: "n" });
    await state().setActivePolisherPresetId("x");
    await state().setActiveAudioModelId("y");
    expect(errors.mock.calls).toEqual([
      ["Provider with id x not found"],
      ["Preset with id x not found"],
      ["Audio model with id y not found"],
    ]);
    expect(writes).toEqual([]);
  });

  it("deleting the preset active for both tasks makes the next one active for both", async () => {
    await loaded({
      ai_providers: [cloudProvider],
      ai_presets: [preset("p", "c", "m"), preset("q", "c", "m")],
      active_polisher_preset_id: "p",
      active_marglet_preset_id: "p",
    });
    await state().deletePreset("p");
    expect(state()).toMatchObject({ activePolisherPresetId: "q", activeMargletPresetId: "q" });
    expect(writes).toEqual([
      { key: "ai_presets", value: [preset("q", "c", "m")] },
      { key: "active_polisher_preset_id", value: "q" },
      { key: "active_marglet_preset_id", value: "q" },
    ]);
  });

  it("new items get ids of their kind", async () => {
    await loaded();
    await state().addProvider({
      name: "L",
      type: "local_llama",
      baseURL: "",
      apiKey: "",
      modelFile: GEMMA,
    });
    await state().addAudioModel({
      name: "M",
      providerId: "audio-provider-whisper-local",
      language: "auto",
    });
    expect(state().providers[0]!.id).toMatch(/^provider-\d+-[0-9a-z]{0,9}$/);
    expect(state().audioModels[1]!.id).toMatch(/^audio-model-\d+-[0-9a-z]{0,9}$/);
  });

  it("follows server status events: an error for the active local file, then recovery", async () => {
    downloaded.add(`llm:${GEMMA}`);
    downloaded.add("whisper:ggml-small.bin");
    await loaded({
      ai_providers: [localProvider("l", GEMMA)],
      ai_presets: [preset("p", "l", GEMMA)],
    });
    expect(state().appReady).toBe(true);
    const status = (s: string, modelFile: string) => ({
      status: s,
      url: null,
      modelFile,
      error: null,
    });

    events.emit("local-llm:status-changed", status("error", GEMMA));
    await vi.waitFor(() => expect(state().llmReady).toBe(false), { timeout: 5000 });
    expect(state().localLlmServer.status).toBe("error");
    events.emit("local-llm:status-changed", status("error", GEMMA_SMALL));
    await vi.waitFor(() => expect(state().appReady).toBe(true), { timeout: 5000 });
  });

  it("counts the telemetry question as answered only once the answer is stored", async () => {
    await loaded();
    let release!: () => void;
    holdWrites = new Promise<void>((resolve) => (release = resolve));
    const saving = state().setTelemetryEnabled(false, "onboarding");
    await vi.waitFor(() => expect(state().telemetryEnabled).toBe(false));
    expect(state().telemetryPreferenceResolved).toBe(false);
    release();
    await saving;
    expect(state().telemetryPreferenceResolved).toBe(true);
    expect(await stored("telemetry_enabled")).toBe(false);
  });

  it("stores the telemetry answer through the layer", async () => {
    await loaded();
    await state().setTelemetryEnabled(false, "onboarding");
    expect(state()).toMatchObject({ telemetryEnabled: false, telemetryPreferenceResolved: true });
    expect(await stored("telemetry_enabled")).toBe(false);
  });

  describe("testing a preset's connection", () => {
    let fakeApi: Awaited<ReturnType<typeof startFakeOpenAi>>;
    beforeAll(async () => {
      fakeApi = await startFakeOpenAi();
    });
    afterAll(() => fakeApi.close());

    it("records the tested model, which makes a cloud preset ready until the key changes", async () => {
      (await import("../../ai/providers")).setProviderTransport(globalThis.fetch);
      downloaded.add("whisper:ggml-small.bin");
      const baseURL = fakeApi.url("ok");
      const model = LISTED_MODELS[2]!;
      await loaded({
        ai_providers: [
          { id: "c", name: "Cloud", type: "openai_compat", baseURL, apiKey: "sk-live" },
        ],
        ai_presets: [preset("p", "c", model), preset("bad", "c", "gpt-9")],
        active_polisher_preset_id: "p",
        active_marglet_preset_id: "p",
      });
      expect(state().appReady).toBe(false);

      expect(await state().testPresetConnection("p")).toEqual({
        ok: true,
        message: `Connection successful. ${model} answered a validation request.`,
        models: [],
        suggestedModelId: model,
      });
      expect(fakeApi.seen.at(-1)!.headers.authorization).toBe("Bearer sk-live");
      expect(state().appReady).toBe(true);
      const entry = {
        validationMethod: "chat_completion",
        configHash: computeProviderConfigHash({
          providerType: "openai_compat",
          baseURL,
          apiKey: "sk-live",
          modelId: model,
        }),
      };
      expect(await stored("ai_providers")).toMatchObject([{ validatedModels: { [model]: entry } }]);

      await expect(state().testPresetConnection("bad")).rejects.toMatchObject({ status: 404 });
      expect(Object.keys(state().providers[0]!.validatedModels!)).toEqual([model]);

      await state().init(true);
      expect(state().appReady).toBe(true);
      await state().updateProvider("c", { apiKey: "sk-other" });
      expect(state().appReady).toBe(false);
    });
  });
});
