import net from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../../data/testing/fakeNative";
import { loadPage } from "../../data/testing/page";
import { LISTED_MODELS, startFakeOpenAi } from "./testing/fakeOpenAi";
import {
  llamaServerMissing,
  startLlamaServer,
  type RunningLlamaServer,
} from "./testing/llamaServer";

const MASK = "\u2022".repeat(8);
type Providers = typeof import("./index");

let fakeApi: Awaited<ReturnType<typeof startFakeOpenAi>>;
let fake: FakeNative;
let providers: Providers;
let settings: typeof import("../../settings");

beforeAll(async () => {
  fakeApi = await startFakeOpenAi();
});
afterAll(() => fakeApi.close());

beforeEach(async () => {
  fake = new FakeNative();
  fake.sealSecrets();
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  await (await loadPage()).initDatabase();
  providers = await import("./index");
  settings = await import("../../settings");
  // Node's own fetch stands in for the shell's HTTP plugin.
  providers.setProviderTransport(globalThis.fetch);
  fakeApi.seen.length = 0;
});
afterEach(() => fake.dispose());

const input = (providerType: string, baseURL: string, apiKey: string, modelId = "") => ({
  providerType,
  baseURL,
  apiKey,
  modelId,
});

async function saveProviders(list: Record<string, unknown>[]) {
  await settings.SettingsService.set(settings.SETTINGS_KEYS.AI_PROVIDERS, list);
}

const localCommands = () => fake.calls.filter((call) => call.cmd.startsWith("local_llm_"));

describe("testProviderConnection", () => {
  it.each([
    ["a blank base URL", input("openai_compat", "  ", "sk-1"), "Base URL is required."],
    [
      "a key of blanks",
      input("openai_compat", "http://127.0.0.1:9/v1", "   "),
      "API key is required.",
    ],
    ["the mask as key", input("openrouter", "http://127.0.0.1:9/v1", MASK), "API key is required."],
    [
      "an unknown type without key",
      input("openai", "http://127.0.0.1:9/v1", ""),
      "API key is required.",
    ],
  ])("refuses %s without sending anything", async (_name, config, message) => {
    expect(await providers.testProviderConnection(config)).toEqual({
      ok: false,
      message,
      models: [],
      suggestedModelId: null,
      validationMethod: null,
      manualModelEntryRequired: false,
    });
    expect(fakeApi.seen).toHaveLength(0);
  });

  it("lists the models, suggests one and sends the trimmed key", async () => {
    const result = await providers.testProviderConnection(
      input("openai_compat", ` ${fakeApi.url("ok")}/ `, "  sk-test  "),
    );
    expect(result).toEqual({
      ok: true,
      message: "Connection successful. Found 3 model(s). Select one or enter a model ID manually.",
      models: LISTED_MODELS,
      suggestedModelId: "claude-3-haiku",
      validationMethod: "model_list",
      manualModelEntryRequired: false,
    });
    const [request] = fakeApi.seen;
    expect(request).toMatchObject({ method: "GET", path: "/ok/v1/models" });
    expect(request!.headers.authorization).toBe("Bearer sk-test");
    expect(request!.headers["http-referer"]).toBeUndefined();
    expect(request!.headers["x-title"]).toBeUndefined();
  });

  it("sends OpenRouter's two headers, and the key ollama for a keyless Ollama", async () => {
    await providers.testProviderConnection(input("openrouter", fakeApi.url("ok"), "or-key"));
    expect(fakeApi.seen[0]!.headers).toMatchObject({
      authorization: "Bearer or-key",
      "http-referer": "https://marglets.app",
      "x-title": "Marglets",
    });
    // Ollama's base URL gains /v1: the fake serves it under /ok/v1.
    const ollama = await providers.testProviderConnection(
      input("ollama", fakeApi.url("ok").replace(/\/v1$/, "/"), "  "),
    );
    expect(ollama.ok).toBe(true);
    expect(fakeApi.seen[1]).toMatchObject({ path: "/ok/v1/models" });
    expect(fakeApi.seen[1]!.headers.authorization).toBe("Bearer ollama");
    expect(fakeApi.seen[1]!.headers["x-title"]).toBeUndefined();
  });

  it.each([
    ["unauthorized", "401 Incorrect API key provided"],
    ["malformed", "The provider's answer is not a model list"],
    ["html", "The provider's answer is not a model list"],
  ])("asks for a manual model when the listing is %s", async (scenario, reason) => {
    expect(
      await providers.testProviderConnection(input("openai_compat", fakeApi.url(scenario), "k")),
    ).toEqual({
      ok: false,
      message: `Could not list models: ${reason}. Enter a model ID manually and test again.`,
      models: [],
      suggestedModelId: null,
      validationMethod: null,
      manualModelEntryRequired: true,
    });
  });

  it("asks for a manual model when the server cannot be reached", async () => {
    // A port just given up has no listener; the client retries twice before giving up.
    const closed = net.createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const { port } = closed.address() as net.AddressInfo;
    await new Promise((resolve) => closed.close(resolve));
    const result = await providers.testProviderConnection(
      input("openai_compat", `http://127.0.0.1:${port}/v1`, "k"),
    );
    expect(result.message).toBe(
      "Could not list models: Connection error.. Enter a model ID manually and test again.",
    );
    expect(result.manualModelEntryRequired).toBe(true);
  }, 15_000);

  it("reports an empty list as reached but unusable", async () => {
    expect(
      await providers.testProviderConnection(input("openai_compat", fakeApi.url("empty"), "k")),
    ).toEqual({
      ok: false,
      message:
        "Connection succeeded, but no models were returned. Enter a model ID manually to continue.",
      models: [],
      suggestedModelId: null,
      validationMethod: "model_list",
      manualModelEntryRequired: true,
    });
  });

  it("tests a model with one one-token request, and rejects when the model is unknown", async () => {
    const result = await providers.testProviderConnection(
      input("openai_compat", fakeApi.url("ok"), "k", " claude-3-haiku "),
    );
    expect(result).toEqual({
      ok: true,
      message: "Connection successful. claude-3-haiku answered a validation request.",
      models: [],
      suggestedModelId: "claude-3-haiku",
      validationMethod: "chat_completion",
      manualModelEntryRequired: false,
    });
    expect(fakeApi.seen[0]).toMatchObject({
      method: "POST",
      path: "/ok/v1/chat/completions",
      body: {
        model: "claude-3-haiku",
        messages: [{ role: "user", content: "Reply with OK." }],
        max_tokens: 1,
      },
    });
    expect(fakeApi.seen[0]!.body).not.toHaveProperty("temperature");

    await expect(
      providers.testProviderConnection(input("openai_compat", fakeApi.url("ok"), "k", "gpt-9")),
    ).rejects.toMatchObject({ status: 404, message: "404 The model `gpt-9` does not exist" });
  });
});

describe("AI service provider operations", () => {
  const remote = (id: string, scenario: string, apiKey = "sk-stored") => ({
    id,
    name: id,
    type: "openai_compat",
    baseURL: fakeApi.url(scenario),
    apiKey,
  });

  it("lists models by provider id, and rejects only what needs no listing", async () => {
    await saveProviders([
      remote("ok", "ok"),
      remote("denied", "unauthorized"),
      remote("keyless", "ok", ""),
      {
        id: "local",
        name: "Local",
        type: "local_llama",
        baseURL: "",
        apiKey: "",
        modelFile: "m.gguf",
      },
      { id: "local-empty", name: "Local", type: "local_llama", baseURL: "", apiKey: "" },
    ]);
    expect(await providers.listModels("ok")).toEqual(LISTED_MODELS);
    expect(fakeApi.seen[0]!.headers.authorization).toBe("Bearer sk-stored");
    expect(await providers.listModels("denied")).toEqual([]);
    await expect(providers.listModels("keyless")).rejects.toThrow("API key is required.");
    expect(await providers.listModels("local")).toEqual(["m.gguf"]);
    expect(await providers.listModels("local-empty")).toEqual([]);
    await expect(providers.listModels("gone")).rejects.toThrow("Provider with id gone not found");
    await expect(providers.validateProvider("gone")).rejects.toThrow(
      "Provider with id gone not found",
    );
    expect(localCommands()).toEqual([]);
  });

  it("tests a saved provider whose key field holds the mask with the stored key", async () => {
    await saveProviders([remote("saved", "ok", "sk-real")]);
    const masked = { ...remote("saved", "ok", MASK) };
    expect(await providers.validateProviderConfig(masked)).toEqual({
      ok: true,
      message: "Connection successful. Found 3 model(s). Select one or enter a model ID manually.",
      models: LISTED_MODELS,
      suggestedModelId: "claude-3-haiku",
    });
    expect(await providers.validateProvider("saved")).toMatchObject({ ok: true });
    expect(fakeApi.seen.map((r) => r.headers.authorization)).toEqual([
      "Bearer sk-real",
      "Bearer sk-real",
    ]);

    // Without a saved provider to take it from, the mask is no key at all.
    const { id: _id, ...unsaved } = masked;
    expect(await providers.validateProviderConfig(unsaved)).toMatchObject({
      ok: false,
      message: "API key is required.",
    });
    expect(fakeApi.seen).toHaveLength(2);
  });

  it("gives the hash of the tested model over the key actually sent", async () => {
    await saveProviders([remote("saved", "ok", "sk-real")]);
    const result = await providers.testProviderModel(remote("saved", "ok", MASK), "llama-3.1-70b");
    expect(result).toMatchObject({ ok: true, validationMethod: "chat_completion" });
    expect(result.configHash).toBe(
      providers.computeProviderConfigHash(
        input("openai_compat", fakeApi.url("ok"), "sk-real", "llama-3.1-70b"),
      ),
    );
    const listed = await providers.testProviderModel(remote("saved", "ok"), "");
    expect(listed).toMatchObject({ ok: true, validationMethod: "model_list", configHash: null });
  });

  describe("a local provider", () => {
    const local = (modelFile?: string) => ({
      name: "Marglets Local AI",
      type: "local_llama",
      baseURL: "",
      apiKey: "",
      ...(modelFile ? { modelFile } : {}),
    });
    const status = (state: string, url: string | null, error: string | null = null) => ({
      status: state,
      url,
      modelFile: "m.gguf",
      error,
    });

    it("without a model file starts nothing", async () => {
      expect(await providers.validateProviderConfig(local())).toEqual({
        ok: false,
        message: "No local model selected.",
        models: [],
        suggestedModelId: null,
      });
      await expect(
        providers.createProviderClient({ ...local(), type: "local_llama" }),
      ).rejects.toThrow("No local model selected");
      expect(localCommands()).toEqual([]);
    });

    it.each([
      [status("running", "http://127.0.0.1:9/v1"), true, "Local AI server is running."],
      [status("starting", "http://127.0.0.1:9/v1"), false, "Local AI server is not running."],
      [status("starting", "http://127.0.0.1:9/v1", "still loading"), false, "still loading"],
    ])("is judged by the server's status %j", async (answer, ok, message) => {
      fake.commands.set("local_llm_ensure_running", () => answer);
      expect(await providers.validateProviderConfig(local("m.gguf"))).toEqual({
        ok,
        message,
        models: ["m.gguf"],
        suggestedModelId: "m.gguf",
      });
      expect(localCommands().map((c) => c.args)).toEqual([{ modelFile: "m.gguf" }]);
    });

    it("rejects with the start's error", async () => {
      fake.commands.set("local_llm_ensure_running", () => status("error", null, "out of memory"));
      await expect(providers.validateProviderConfig(local("m.gguf"))).rejects.toThrow(
        "out of memory",
      );
    });

    describe("while the server is known to run the model", () => {
      // The start's answers wait for the test: a request that waits for one never goes out.
      let release: () => void;
      let holdStarts: () => void;
      let asked: number;
      beforeEach(() => {
        const ipc = window.__MARGLETS_IPC__!;
        const invoke = ipc.invoke;
        let gate = Promise.resolve();
        asked = 0;
        ipc.invoke = async (cmd, ...rest) => {
          if (cmd === "local_llm_ensure_running") {
            asked += 1;
            await gate;
          }
          return invoke(cmd, ...rest);
        };
        release = () => {};
        // Closes the gate for the next starts.
        holdStarts = () => {
          gate = new Promise<void>((resolve) => (release = resolve));
        };
      });
      const DEAD = "http://127.0.0.1:1/v1";
      const runningAt = (url: string) => () => status("running", url);
      const ask = async () => {
        const client = await providers.createProviderClient({ ...local("m.gguf") });
        fakeApi.script({ content: "Hi" });
        const reply = await client.chat.completions.create({
          model: "m.gguf",
          messages: [{ role: "user", content: "x" }],
        });
        return reply.choices[0]!.message.content;
      };

      it("sends the request beside the start rather than after it", async () => {
        fake.commands.set("local_llm_ensure_running", runningAt(fakeApi.url("scripted")));
        expect(await ask()).toBe("Hi");
        holdStarts();
        expect(await ask()).toBe("Hi");
        expect(asked).toBe(2);
        release();
        expect(fakeApi.seen.map((r) => r.path)).toEqual(
          Array(2).fill("/scripted/v1/chat/completions"),
        );
      });

      it("sends a request the server could not take once more to where the start found it", async () => {
        fake.commands.set("local_llm_ensure_running", runningAt(DEAD));
        await providers.createProviderClient({ ...local("m.gguf") });
        holdStarts();
        fake.commands.set("local_llm_ensure_running", runningAt(fakeApi.url("scripted")));
        const answer = ask();
        await vi.waitFor(() => expect(asked).toBe(2));
        release();
        expect(await answer).toBe("Hi");
        expect(fakeApi.seen).toHaveLength(1);
      });

      it("waits for the start once the server is no longer known to run that model", async () => {
        fake.commands.set("local_llm_ensure_running", runningAt(fakeApi.url("scripted")));
        await providers.createProviderClient({ ...local("m.gguf") });
        holdStarts();
        const other = providers.createProviderClient({ ...local("other.gguf") });
        let made = false;
        void other.then(() => (made = true)); // awaited below; this only marks when it settles
        await vi.waitFor(() => expect(asked).toBe(2));
        expect(made).toBe(false);
        release();
        await other;
      });
    });
  });
});

// Part of every run (scripts/sidecars and scripts/test-models provide the server and its model): when
// either is missing the suite fails rather than passing unnoticed.
describe("the real llama-server", () => {
  let server: RunningLlamaServer;
  let modelId: string;

  beforeAll(async () => {
    const missing = llamaServerMissing();
    if (missing) throw new Error(missing);
    server = await startLlamaServer();
    const listing = (await (await fetch(`${server.baseURL}/models`)).json()) as {
      data: { id: string }[];
    };
    modelId = listing.data[0]!.id;
  }, 90_000);
  afterAll(() => server?.stop());

  it("answers the tests of an OpenAI-compatible provider pointed at it", async () => {
    expect(
      await providers.testProviderConnection(input("openai_compat", server.baseURL, "none")),
    ).toEqual({
      ok: true,
      message: "Connection successful. Found 1 model(s). Select one or enter a model ID manually.",
      models: [modelId],
      suggestedModelId: modelId,
      validationMethod: "model_list",
      manualModelEntryRequired: false,
    });
    expect(
      await providers.testProviderConnection(
        input("openai_compat", `${server.baseURL}/`, "none", modelId),
      ),
    ).toMatchObject({ ok: true, validationMethod: "chat_completion" });

    await saveProviders([
      { id: "p", name: "p", type: "openai_compat", baseURL: server.baseURL, apiKey: "none" },
    ]);
    expect(await providers.listModels("p")).toEqual([modelId]);
  }, 60_000);

  it("answers a local provider through the URL the local server start gives", async () => {
    fake.commands.set("local_llm_ensure_running", ({ modelFile }) => ({
      status: "running",
      url: server.baseURL,
      modelFile,
      error: null,
    }));
    const provider = {
      type: "local_llama",
      baseURL: "",
      apiKey: "",
      modelFile: "gemma-4-E4B-it-Q4_K_M.gguf",
    };
    expect(await providers.validateProviderConfig({ name: "Local", ...provider })).toMatchObject({
      ok: true,
      message: "Local AI server is running.",
    });
    expect(
      await providers.testProviderConnection(
        input("local_llama", server.baseURL, "local", modelId),
      ),
    ).toMatchObject({ ok: true, validationMethod: "chat_completion" });

    const client = await providers.createProviderClient(provider);
    const reply = await client.chat.completions.create({
      model: provider.modelFile,
      messages: [{ role: "user", content: "Summarise: hello world" }],
      max_tokens: 16,
    });
    expect(reply.choices[0]!.message.content).toBe("Summary: hello world this is a test.");
    expect(localCommands().map((c) => c.args)).toEqual([
      { modelFile: provider.modelFile },
      { modelFile: provider.modelFile },
    ]);
  }, 60_000);
});
