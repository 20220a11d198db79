// The local AI set up in a launched program as a user would have it: the test model under a catalogue
// file name in models/llm, a "local_llama" provider and one preset active for titles, polishing and
// marglets, written through the page's own settings namespace.
import fs from "node:fs";
import path from "node:path";
import { repoRoot } from "./harness.mjs";

export const LOCAL_MODEL_FILE = "gemma-4-E4B-it-Q4_K_M.gguf";
export const TEST_MODEL_REPLY = "Summary: hello world this is a test.";
const testModel = path.join(
  process.env.MARGLETS_TEST_MODELS_DIR ||
    path.join(repoRoot, "build", "test-models"),
  "llama-test.gguf",
);

/** Waits for the layer and the database, then stores the providers and presets given (default: local). */
export async function configureAi(app, { providers, presets } = {}) {
  if (!fs.existsSync(testModel))
    throw new Error(`${testModel} is missing: run scripts/test-models`);
  const dir = path.join(app.dirs.dataDir, "models", "llm");
  fs.mkdirSync(dir, { recursive: true });
  // Never over a copy a running server has mapped.
  const target = path.join(dir, LOCAL_MODEL_FILE);
  if (!fs.existsSync(target)) fs.copyFileSync(testModel, target);
  await app.inPageFor(
    30_000,
    async (values) => {
      for (let i = 0; ; i += 1) {
        const api = window.electronAPI;
        const ready =
          api &&
          (await api.settings.getAll().then(
            () => true,
            () => false,
          ));
        if (ready) break;
        if (i > 500)
          throw new Error("the layer or the database never became ready");
        await new Promise((r) => setTimeout(r, 50));
      }
      for (const [key, value] of Object.entries(values)) {
        await window.electronAPI.settings.set(key, value);
      }
    },
    {
      ai_providers: providers ?? [
        {
          id: "local",
          name: "Marglets Local AI",
          type: "local_llama",
          baseURL: "",
          apiKey: "",
          modelFile: LOCAL_MODEL_FILE,
        },
      ],
      ai_presets: presets ?? [
        {
          id: "preset",
          name: "Local",
          providerId: "local",
          modelId: LOCAL_MODEL_FILE,
        },
      ],
      active_polisher_preset_id: "preset",
      active_marglet_preset_id: "preset",
    },
  );
}
