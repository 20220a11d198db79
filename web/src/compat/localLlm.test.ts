import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage } from "../data/testing/page";
import { NativeEvents, settle } from "./testing/nativeEvents";

const EVENT = "local-llm:status-changed";
const CONFIGURED = "gemma-4-E2B-it-Q8_0.gguf";
const status = (patch: object = {}) => ({
  status: "idle",
  url: null,
  modelFile: null,
  error: null,
  ...patch,
});

let fake: FakeNative;
let events: NativeEvents;
let api: import("./localLlm").LocalLlmApi;

beforeAll(async () => {
  fake = new FakeNative();
  fake.install();
  events = new NativeEvents();
  window.__MARGLETS_IPC__!.listen = events.listen;
  vi.spyOn(console, "log").mockImplementation(() => {});
  await (await loadPage()).initDatabase();
  const db = fake.open();
  db.prepare("INSERT INTO settings (key, value) VALUES ('ai_providers', ?)").run(
    JSON.stringify([
      {
        id: "p",
        name: "Local",
        type: "local_llama",
        baseURL: "",
        apiKey: "",
        modelFile: CONFIGURED,
      },
    ]),
  );
  db.close();
  api = (await import("./localLlm")).createLocalLlmApi();
});
afterAll(() => fake.dispose());

it("starts the resolved model and answers the status with the server's URL", async () => {
  fake.commands.set(
    "local_llm_resolve_model_file",
    ({ modelFile, configuredModelFile }) => modelFile ?? configuredModelFile,
  );
  fake.commands.set("local_llm_ensure_running", ({ modelFile }) =>
    status({ status: "running", url: "http://127.0.0.1:11435/v1", modelFile }),
  );
  const start = fake.calls.length;
  expect(await api.ensureRunning()).toEqual(
    status({ status: "running", url: "http://127.0.0.1:11435/v1", modelFile: CONFIGURED }),
  );
  expect(fake.calls.slice(start).filter((c) => c.cmd.startsWith("local_llm_"))).toEqual([
    {
      cmd: "local_llm_resolve_model_file",
      args: { modelFile: null, configuredModelFile: CONFIGURED },
    },
    { cmd: "local_llm_ensure_running", args: { modelFile: CONFIGURED } },
  ]);

  fake.commands.set("local_llm_ensure_running", ({ modelFile }) =>
    status({ status: "error", modelFile, error: `Local model not found: ${String(modelFile)}` }),
  );
  await expect(api.ensureRunning("x.gguf")).rejects.toThrow("Local model not found: x.gguf");
});

it("keeps one subscription per callback, however often it is registered", async () => {
  const callback = vi.fn();
  api.onStatusChanged(callback);
  api.onStatusChanged(callback);
  await settle();
  const starting = status({ status: "starting", modelFile: CONFIGURED });
  events.emit(EVENT, starting);
  expect(callback.mock.calls).toEqual([[{ channel: EVENT }, starting]]);

  api.offStatusChanged(callback);
  events.emit(EVENT, status());
  expect(callback).toHaveBeenCalledTimes(1);

  api.onStatusChanged(callback);
  events.emit(EVENT, status());
  expect(callback).toHaveBeenCalledTimes(2);
  api.offStatusChanged(callback);
});

it("answers the idle status after a stop", async () => {
  fake.commands.set("local_llm_stop", () => status());
  expect(await api.stop()).toEqual(status());
});
