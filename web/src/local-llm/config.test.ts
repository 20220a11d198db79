import { afterAll, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage } from "../data/testing/page";

const LOCAL = {
  id: "p-local",
  name: "Local",
  type: "local_llama",
  baseURL: "",
  apiKey: "",
  modelFile: "gemma-4-E2B-it-Q8_0.gguf",
};
const EMPTY = { ...LOCAL, id: "p-empty", modelFile: "" };
const CLOUD = {
  id: "p-cloud",
  name: "Cloud",
  type: "openrouter",
  baseURL: "https://x.invalid",
  apiKey: "",
};
const preset = (id: string, providerId: string) => ({ id, name: id, providerId, modelId: "m" });

let fake: FakeNative;
let getConfiguredLocalModelFile: () => Promise<string | null>;

beforeAll(async () => {
  fake = new FakeNative();
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  await (await loadPage()).initDatabase();
  ({ getConfiguredLocalModelFile } = await import("./config"));
});
afterAll(() => fake.dispose());
beforeEach(() => {
  const db = fake.open();
  db.prepare("DELETE FROM settings").run();
  db.close();
});

function store(values: Record<string, unknown>) {
  const db = fake.open();
  const insert = db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
  for (const [key, value] of Object.entries(values)) insert.run(key, JSON.stringify(value));
  db.close();
}

it.each([
  ["nothing stored", {}, null],
  ["no presets: the first local provider", { ai_providers: [CLOUD, LOCAL] }, LOCAL.modelFile],
  [
    "the active preset on a cloud provider",
    {
      ai_providers: [CLOUD, LOCAL],
      ai_presets: [preset("a", "p-local"), preset("b", "p-cloud")],
      active_polisher_preset_id: "b",
    },
    null,
  ],
  [
    "an unknown active id: the first preset",
    {
      ai_providers: [CLOUD, LOCAL],
      ai_presets: [preset("a", "p-local"), preset("b", "p-cloud")],
      active_polisher_preset_id: "gone",
    },
    LOCAL.modelFile,
  ],
  [
    "a local provider without a file",
    { ai_providers: [EMPTY], ai_presets: [preset("a", "p-empty")], active_polisher_preset_id: "a" },
    null,
  ],
  [
    "a preset whose provider is gone",
    { ai_providers: [LOCAL], ai_presets: [preset("a", "p-missing")] },
    null,
  ],
  ["lists that are not lists", { ai_providers: { id: "x" }, ai_presets: "y" }, null],
])("%s", async (_, values, expected) => {
  store(values);
  expect(await getConfiguredLocalModelFile()).toBe(expected);
});
