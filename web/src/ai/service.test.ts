import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
  type MockInstance,
} from "vitest";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage } from "../data/testing/page";
import type { Template } from "../data/templateTypes";
import { startFakeOpenAi, type ScriptedReply } from "./providers/testing/fakeOpenAi";
import {
  llamaServerMissing,
  startLlamaServer,
  type RunningLlamaServer,
} from "./providers/testing/llamaServer";

const KEY = "sk-secret-123";
const MASK = "\u2022".repeat(8);
const REPLY = "Summary: hello world this is a test.";

let fakeApi: Awaited<ReturnType<typeof startFakeOpenAi>>;
let fake: FakeNative;
let ai: typeof import("./index");
let providers: typeof import("./providers");
let settings: typeof import("../settings");
let track: MockInstance<typeof import("../telemetry").telemetryService.track>;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeAll(async () => {
  fakeApi = await startFakeOpenAi();
});
afterAll(() => fakeApi.close());

beforeEach(async () => {
  fake = new FakeNative();
  fake.sealSecrets();
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  await (await loadPage()).initDatabase();
  ai = await import("./index");
  providers = await import("./providers");
  settings = await import("../settings");
  track = vi.spyOn((await import("../telemetry")).telemetryService, "track");
  providers.setProviderTransport(globalThis.fetch);
  fakeApi.reset();
  await configure();
});
afterEach(() => {
  vi.useRealTimers();
  fake.dispose();
});

const remoteProvider = (id = "remote") => ({
  id,
  name: "Remote",
  type: "openai_compat",
  baseURL: fakeApi.url("scripted"),
  apiKey: KEY,
});

/** Settings for the tests: one remote provider and one preset, active for both tasks. */
async function configure(overrides: Record<string, unknown> = {}) {
  const values: Record<string, unknown> = {
    ai_providers: [remoteProvider()],
    ai_presets: [{ id: "preset", name: "Preset", providerId: "remote", modelId: "test-model" }],
    active_polisher_preset_id: "preset",
    active_marglet_preset_id: "preset",
    ...overrides,
  };
  for (const [key, value] of Object.entries(values)) {
    if (value === undefined) await settings.SettingsService.delete(key);
    else await settings.SettingsService.set(key, value);
  }
}

const bodies = () => fakeApi.seen.map((request) => request.body as Record<string, unknown>);
const systemMessage = (index = 0) =>
  (bodies()[index]!.messages as { content: string }[])[0]!.content;
const trackCalls = () => track.mock.calls.map((call) => [call[0], call[1]]);

const TEMPLATE: Template = {
  id: "custom-1",
  label: "Mine",
  icon: "FileText",
  isSystem: false,
  context: "You are a careful note taker.",
  sections: [
    { id: "s1", title: "Gist", instruction: "One sentence." },
    { id: "s2", title: "Next", instruction: "List tasks." },
  ],
  lastModified: 0,
};

const TITLE_SYSTEM = `You generate concise titles for personal notes and voice memos.

REQUIREMENTS:
- 3 to 6 words
- Capture the specific topic, not the form (e.g. "Coaching Session With Velmira" instead of "Voice Memo")
- Match the language of the input text
- No quotation marks, no labels, no trailing punctuation
- Do not start with the same words as the input
- Avoid generic placeholders like "Note", "Untitled", or "Transcript"

Respond with the title only \u2014 no preamble, no explanation, nothing else.`;

const AUTO_LINE =
  "CRITICAL: Detect the language of the input text and write your output STRICTLY in that SAME language. NEVER translate or change the language.";
const languageLine = (name: string) =>
  `CRITICAL: Write your output STRICTLY in ${name}. NEVER translate or use a different language. The input is in ${name} and the output MUST be in ${name}.`;
const rewriteLine = (name: string) =>
  `Rewrite the following text using the style "${name}". Maintain the original meaning but improve flow and grammar.`;

describe("requests as sent", () => {
  it("asks for a title with the title prompt and the trimmed text, unstreamed", async () => {
    fakeApi.script({ content: "Title: \u201CWeekly Planning Call.\u201D" });
    expect(await ai.generateTitle("\n  notes about the weekly call  ")).toBe(
      "Weekly Planning Call",
    );
    expect(bodies()).toEqual([
      {
        model: "test-model",
        messages: [
          { role: "system", content: TITLE_SYSTEM },
          {
            role: "user",
            content:
              "Generate a title for the following text:\n\n---\nnotes about the weekly call\n---\n\nTitle:",
          },
        ],
        temperature: 0.3,
        max_tokens: 32,
      },
    ]);
    expect(fakeApi.seen[0]!.headers.authorization).toBe(`Bearer ${KEY}`);
  });

  it("asks for a polish with the custom prompt, the language line and the rewrite line", async () => {
    await configure({
      custom_polishing_prompts: { "clean-up": "Fix my words." },
      audio_models: [{ id: "am", name: "A", providerId: "p", language: "de" }],
      active_audio_model_id: "am",
    });
    fakeApi.script({ content: "Der Text." });
    expect(await ai.polishSelection({ text: " der text hier ", processingConfig: null })).toBe(
      " Der Text. ",
    );
    expect(bodies()).toEqual([
      {
        model: "test-model",
        messages: [
          {
            role: "system",
            content: `Fix my words.\n\n${languageLine("German")}\n\n${rewriteLine("Clean")}`,
          },
          {
            role: "user",
            content:
              'Text:\n"der text hier"\n\nReturn only the rewritten text without quotes or explanations.',
          },
        ],
        temperature: 0.3,
        max_tokens: 1000,
      },
    ]);
  });

  it.each([
    ["an unknown code", "xx", "am", languageLine("the same language as the input")],
    ["no language", "", "am", AUTO_LINE],
    ["auto", "auto", "am", AUTO_LINE],
    ["no active audio model", "de", "other", AUTO_LINE],
  ])("writes the language line for %s", async (_name, language, activeId, line) => {
    await configure({
      audio_models: [{ id: "am", name: "A", providerId: "p", language }],
      active_audio_model_id: activeId,
    });
    fakeApi.script({ content: "Done." });
    await ai.polishSelection({ text: "some words", processingConfig: { style_id: "clean-up" } });
    const style = ai.POLISHING_STYLES[0]!;
    expect(systemMessage()).toBe(`${style.systemPrompt}\n\n${line}\n\n${rewriteLine("Clean")}`);
  });

  it("uses the entry's style, its own prompt and its name", async () => {
    fakeApi.script({ content: "Done." });
    await configure({ custom_polishing_prompts: { "clean-up": "Not this one." } });
    await ai.polishSelection({
      text: "some words",
      processingConfig: { style_id: "professional-memo" },
    });
    expect(systemMessage()).toBe(
      `${ai.POLISHING_STYLES[2]!.systemPrompt}\n\n${AUTO_LINE}\n\n${rewriteLine("Professional")}`,
    );
  });

  it("streams a marglet request with the template's prompt and the transcript as given", async () => {
    fakeApi.script({ stream: ["## Gist\n", "All good."] });
    const transcript = "  we met and talked about the plan \n";
    await ai.generateMarglet({ template: TEMPLATE, transcript });
    expect(bodies()).toEqual([
      {
        model: "test-model",
        messages: [
          { role: "system", content: ai.buildMargletPrompt(TEMPLATE) },
          { role: "user", content: transcript },
        ],
        temperature: 0.7,
        max_tokens: 1200,
        stream: true,
      },
    ]);
  });
});

describe("preset and provider resolution", () => {
  it("takes the first preset when none is active, and builds a client per request", async () => {
    await configure({
      ai_providers: [remoteProvider("remote"), { ...remoteProvider("second"), apiKey: "sk-2nd" }],
      ai_presets: [
        { id: "a", name: "A", providerId: "second", modelId: "first-model" },
        { id: "b", name: "B", providerId: "remote", modelId: "test-model" },
      ],
      active_polisher_preset_id: "",
      active_marglet_preset_id: undefined,
    });
    fakeApi.script({ content: "One" }, { stream: ["a marglet"] }, { content: "Two" });
    await ai.generateTitle("x");
    await ai.generateMarglet({ template: TEMPLATE, transcript: "long enough text" });
    await ai.generateTitle("y");
    expect(bodies().map((body) => body.model)).toEqual([
      "first-model",
      "first-model",
      "first-model",
    ]);
    expect(fakeApi.seen.map((r) => r.headers.authorization)).toEqual([
      "Bearer sk-2nd",
      "Bearer sk-2nd",
      "Bearer sk-2nd",
    ]);
  });

  it("never falls back from an active preset that is gone", async () => {
    await configure({ active_polisher_preset_id: "deleted", active_marglet_preset_id: "deleted" });
    expect(await ai.generateTitle("some text")).toBe("Quick Note");
    expect(await ai.polishSelection({ text: "some text", processingConfig: null })).toBe(
      "some text",
    );
    await expect(
      ai.generateMarglet({ template: TEMPLATE, transcript: "long enough text" }),
    ).rejects.toThrow("No active marglet preset configured");
    expect(fakeApi.seen).toHaveLength(0);
    expect(consoleError.mock.calls.map((call) => [call[0], (call[1] as Error).message])).toEqual([
      ["Auto-title generation failed:", "No active polisher preset configured"],
      ["Selection polishing failed, using original text:", "No active polisher preset configured"],
    ]);
  });
});

describe("titles", () => {
  it("gives Quick Note without asking for a blank text, and for every failure", async () => {
    expect(await ai.generateTitle(" \n\t")).toBe("Quick Note");
    expect(fakeApi.seen).toHaveLength(0);

    fakeApi.script(
      { content: "\u201C.\u201D" },
      { content: null },
      { status: 500, message: "down" },
    );
    expect(await ai.generateTitle("text")).toBe("Quick Note");
    expect(await ai.generateTitle("text")).toBe("Quick Note");
    expect(await ai.generateTitle("text")).toBe("Quick Note");
    expect(consoleError.mock.calls.map((call) => [call[0], String(call[1])])).toEqual([
      ["Auto-title generation failed:", "Error: 500 down"],
    ]);

    await configure({ ai_providers: [] });
    expect(await ai.generateTitle("text")).toBe("Quick Note");
    expect(consoleError.mock.lastCall![1]).toMatchObject({
      message: "Provider with id remote not found",
    });
  });
});

describe("polishing", () => {
  const TEN = "0123456789";

  it.each<[string, ScriptedReply, string]>([
    ["30 characters for 10", { content: ` ${"a".repeat(30)}\n` }, ` \n${"a".repeat(30)}\t`],
    ["31 characters for 10", { content: "a".repeat(31) }, ` \n${TEN}\t`],
    ["an empty answer", { content: "  \n " }, ` \n${TEN}\t`],
    ["no answer at all", { content: null }, ` \n${TEN}\t`],
    [
      "two lines",
      { content: "Line *one*\nline two" },
      " \n<p>Line <em>one</em><br>\nline two</p>\t",
    ],
  ])("%s", async (_name, reply, expected) => {
    fakeApi.script(reply);
    expect(await ai.polishSelection({ text: ` \n${TEN}\t`, processingConfig: null })).toBe(
      expected,
    );
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("sends nothing for a blank passage and gives it back", async () => {
    expect(await ai.polishSelection({ text: "  \n ", processingConfig: null })).toBe("  \n ");
    expect(fakeApi.seen).toHaveLength(0);
  });

  it("gives the passage back after a failed request", async () => {
    fakeApi.script({ status: 401, message: "bad key" });
    expect(await ai.polishSelection({ text: "some text", processingConfig: null })).toBe(
      "some text",
    );
    expect(consoleError).toHaveBeenCalledWith(
      "Selection polishing failed, using original text:",
      expect.objectContaining({ message: "401 bad key" }),
    );
  });

  it("gives up 30 s after sending, leaves the request running and ignores its late answer", async () => {
    let release!: (response: Response) => void;
    let signal: AbortSignal | null | undefined;
    let sends = 0;
    const sent = new Promise<void>((resolveSent) => {
      providers.setProviderTransport((_input, init) => {
        sends += 1;
        signal = init?.signal;
        resolveSent();
        return new Promise<Response>((resolve) => (release = resolve));
      });
    });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let settled = false;
    const result = ai.polishSelection({ text: " slow passage ", processingConfig: null });
    void result.then(() => (settled = true)); // awaited below; this only marks when it settles
    await sent;
    await vi.advanceTimersByTimeAsync(29_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe(" slow passage ");
    expect(consoleError).toHaveBeenCalledWith(
      "Selection polishing failed, using original text:",
      expect.objectContaining({ message: "Polishing timeout" }),
    );
    expect(signal?.aborted).toBe(false);

    const late = {
      id: "x",
      object: "chat.completion",
      created: 0,
      model: "m",
      choices: [
        { index: 0, finish_reason: "stop", message: { role: "assistant", content: "Late" } },
      ],
    };
    release(
      new Response(JSON.stringify(late), { headers: { "content-type": "application/json" } }),
    );
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sends).toBe(1);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });
});

describe("marglets", () => {
  it("hands on pieces as the flush rule says, and returns the answer as streamed", async () => {
    const deltas = [
      "Hello",
      " world",
      ".",
      "\n",
      "   ",
      "\n\n",
      "Tasks follow in this list",
      ":",
      " - a",
    ];
    fakeApi.script({ stream: deltas });
    const pieces: string[] = [];
    const answer = await ai.generateMarglet(
      { template: TEMPLATE, transcript: "0123456789" },
      (piece) => pieces.push(piece),
    );
    expect(answer).toBe(deltas.join(""));
    expect(pieces).toEqual(["Hello world.\n", "   \n\nTasks follow in this list:", " - a"]);
    expect(trackCalls()).toEqual([
      [
        "marglet_generation_started",
        { provider_type: "openai_compat", template_kind: "custom", section_count: 2 },
      ],
      ["template_used", { template_kind: "custom", section_count: 2 }],
      [
        "marglet_generation_completed",
        { provider_type: "openai_compat", template_kind: "custom", section_count: 2 },
      ],
    ]);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("keeps the short pieces Hello, world and a full stop until the stream ends", async () => {
    fakeApi.script({ stream: ["Hello", " world", "."] });
    const pieces: string[] = [];
    expect(
      await ai.generateMarglet({ template: TEMPLATE, transcript: "long enough" }, (piece) =>
        pieces.push(piece),
      ),
    ).toBe("Hello world.");
    expect(pieces).toEqual(["Hello world."]);
  });

  it("hands on the tail at the model's finish, before the server closes the stream", async () => {
    const event = (delta: object, finish: string | null = null) =>
      `data: ${JSON.stringify({ choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    let close!: () => void;
    providers.setProviderTransport(
      async () =>
        new Response(
          new ReadableStream<Uint8Array>({
            start(controller) {
              const bytes = (text: string) => new TextEncoder().encode(text);
              controller.enqueue(bytes(event({ content: "Hello" }) + event({}, "stop")));
              close = () => {
                controller.enqueue(bytes("data: [DONE]\n\n"));
                controller.close();
              };
            },
          }),
          { headers: { "content-type": "text/event-stream" } },
        ),
    );
    const pieces: string[] = [];
    const answer = ai.generateMarglet({ template: TEMPLATE, transcript: "long enough" }, (piece) =>
      pieces.push(piece),
    );
    await vi.waitFor(() => expect(pieces).toEqual(["Hello"]));
    close();
    expect(await answer).toBe("Hello");
    expect(pieces).toEqual(["Hello"]);
  });

  it("asks once more unstreamed when the stream gave nothing, and hands on the trimmed answer", async () => {
    fakeApi.script({ stream: ["", ""] }, { content: "  ## Gist\nRetried.\n " });
    const pieces: string[] = [];
    expect(
      await ai.generateMarglet({ template: TEMPLATE, transcript: "long enough" }, (piece) =>
        pieces.push(piece),
      ),
    ).toBe("## Gist\nRetried.");
    expect(pieces).toEqual(["## Gist\nRetried."]);
    expect(bodies().map((body) => body.stream)).toEqual([true, undefined]);
    expect(bodies()[1]).toEqual({ ...bodies()[0], stream: undefined });
  });

  const failedEvent = (errorKind: string) => [
    "marglet_generation_failed",
    {
      provider_type: "openai_compat",
      template_kind: "custom",
      section_count: 2,
      error_kind: errorKind,
    },
  ];

  it.each<[string, ScriptedReply[], string, string]>([
    [
      "both answers are empty",
      [{ stream: [] }, { content: "  " }],
      "No content in AI response",
      "input",
    ],
    [
      "the server fails",
      [{ status: 500, message: "Server exploded" }],
      "500 Server exploded",
      "unknown",
    ],
    [
      "the provider echoes the key",
      [{ status: 401, message: `Incorrect API key provided: ${KEY}` }],
      `401 Incorrect API key provided: ${MASK}`,
      "auth",
    ],
  ])("rejects, logs and reports when %s", async (_name, replies, message, errorKind) => {
    fakeApi.script(...replies);
    const failure = ai.generateMarglet({ template: TEMPLATE, transcript: "long enough" });
    await expect(failure).rejects.toThrow(message);
    await expect(failure).rejects.toBeInstanceOf(Error);
    expect(trackCalls().map((call) => call[0])).toEqual([
      "marglet_generation_started",
      "template_used",
      "marglet_generation_failed",
    ]);
    expect(trackCalls()[2]).toEqual(failedEvent(errorKind));
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError.mock.calls[0]![0]).toBe("Failed to generate marglet:");
    expect(JSON.stringify(String(consoleError.mock.calls[0]![1]))).not.toContain(KEY);
  });

  it.each([
    [
      "   ",
      {},
      "Cannot generate marglet: transcript is empty. Please add content to the entry first.",
    ],
    [
      " 123456789 ",
      {},
      "Cannot generate marglet: transcript is too short. Please add more content to the entry.",
    ],
    ["long enough", { presetId: "gone" }, "Preset with id gone not found"],
    ["long enough", { settings: { ai_presets: [] } }, "No active marglet preset configured"],
    ["long enough", { settings: { ai_providers: [] } }, "Provider with id remote not found"],
    [
      "long enough",
      {
        settings: {
          ai_providers: [{ id: "remote", name: "L", type: "local_llama", baseURL: "", apiKey: "" }],
        },
      },
      "No local model selected",
    ],
  ])(
    "refuses %j (%j) before sending, without log or event",
    async (
      transcript,
      { presetId, settings: overrides }: { presetId?: string; settings?: Record<string, unknown> },
      message,
    ) => {
      if (overrides) await configure(overrides);
      await expect(
        ai.generateMarglet({ template: TEMPLATE, transcript, presetId }),
      ).rejects.toThrow(message);
      expect(fakeApi.seen).toHaveLength(0);
      expect(track).not.toHaveBeenCalled();
      expect(consoleError).not.toHaveBeenCalled();
    },
  );

  it("rejects with the local server's error text as an error", async () => {
    await configure({
      ai_providers: [
        {
          id: "remote",
          name: "L",
          type: "local_llama",
          baseURL: "",
          apiKey: "",
          modelFile: "m.gguf",
        },
      ],
    });
    fake.commands.set("local_llm_ensure_running", () => {
      throw new Error("Model file not found: m.gguf");
    });
    const failure = ai.generateMarglet({ template: TEMPLATE, transcript: "long enough" });
    await expect(failure).rejects.toThrow("Model file not found: m.gguf");
    await expect(failure).rejects.toBeInstanceOf(Error);
    expect(track).not.toHaveBeenCalled();
  });

  it("takes a given preset over the active one", async () => {
    await configure({
      ai_presets: [
        { id: "preset", name: "P", providerId: "remote", modelId: "test-model" },
        { id: "other", name: "O", providerId: "remote", modelId: "other-model" },
      ],
    });
    fakeApi.script({ stream: ["Fine."] });
    await ai.generateMarglet({ template: TEMPLATE, transcript: "0123456789", presetId: "other" });
    expect(bodies()[0]!.model).toBe("other-model");
  });
});

it("the layer forwards the writing tasks, chunks included", async () => {
  const { installCompatibilityLayer } = await import("../compat");
  const api = installCompatibilityLayer();
  fakeApi.script({ content: "A Title" }, { stream: ["## Gist\n", "Done."] });
  expect(await api.ai.generateTitle("text")).toBe("A Title");
  const pieces: string[] = [];
  expect(
    await api.ai.generateMarglet({ template: TEMPLATE, transcript: "0123456789" }, (piece) =>
      pieces.push(piece),
    ),
  ).toBe("## Gist\nDone.");
  expect(pieces).toEqual(["## Gist\n", "Done."]);
  expect(await api.ai.polishSelection({ text: " ", processingConfig: null })).toBe(" ");
});

// Part of every run (scripts/sidecars and scripts/test-models provide the server and its model): when
// either is missing the suite fails rather than passing unnoticed.
describe("the real llama-server", () => {
  let server: RunningLlamaServer;
  const MODEL_FILE = "gemma-4-E4B-it-Q4_K_M.gguf";

  beforeAll(async () => {
    const missing = llamaServerMissing();
    if (missing) throw new Error(missing);
    server = await startLlamaServer();
  }, 90_000);
  afterAll(() => server?.stop());

  beforeEach(async () => {
    fake.commands.set("local_llm_ensure_running", ({ modelFile }) => ({
      status: "running",
      url: server.baseURL,
      modelFile,
      error: null,
    }));
    await configure({
      ai_providers: [
        {
          id: "local",
          name: "Local",
          type: "local_llama",
          baseURL: "",
          apiKey: "",
          modelFile: MODEL_FILE,
        },
      ],
      ai_presets: [{ id: "preset", name: "Local", providerId: "local", modelId: MODEL_FILE }],
    });
  });

  // Three answers of the real server: the limit leaves room for a busy machine.
  it("titles, polishes and streams a marglet, starting the server for each request", async () => {
    expect(await ai.generateTitle("hello world, this is a test of the title")).toBe(
      "hello world this is a test",
    );

    // The 36-character reply is kept for a passage of 12 characters, three times shorter.
    expect(await ai.polishSelection({ text: "  twelve chars \n", processingConfig: null })).toBe(
      `  ${REPLY} \n`,
    );

    const { SYSTEM_TEMPLATES } = await import("../data/systemTemplates");
    const pieces: string[] = [];
    const answer = await ai.generateMarglet(
      { template: SYSTEM_TEMPLATES[0]!, transcript: "hello world this is a test" },
      (piece) => pieces.push(piece),
    );
    expect(answer).toBe(REPLY);
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.join("")).toBe(REPLY);
    expect(trackCalls().map((call) => call[0])).toEqual([
      "marglet_generation_started",
      "template_used",
      "marglet_generation_completed",
    ]);
    expect(trackCalls()[0]![1]).toEqual({
      provider_type: "local_llama",
      template_kind: "system",
      section_count: 3,
    });
    expect(
      fake.calls.filter((call) => call.cmd === "local_llm_ensure_running").map((c) => c.args),
    ).toEqual(Array(3).fill({ modelFile: MODEL_FILE }));
    expect(consoleError).not.toHaveBeenCalled();
  }, 180_000);
});
