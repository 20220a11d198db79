// A program whose data folder is ready for use, as after the onboarding: the scripted speech model as
// the default "ggml-small.bin", the test language model under a catalogue file name with a
// "local_llama" provider and one preset active for polishing and marglets, and the usage-data answer
// stored. The window shows the inbox ("#/") when launchReady returns.
import fs from "node:fs";
import path from "node:path";
import { launch, repoRoot } from "./harness.mjs";
import { configureAi, LOCAL_MODEL_FILE } from "./ai-setup.mjs";

export const SPEECH_MODEL_FILE = "ggml-small.bin";
export const testModelsDir =
  process.env.MARGLETS_TEST_MODELS_DIR ||
  path.join(repoRoot, "build", "test-models");

function placeModels(dirs) {
  const models = path.join(dirs.dataDir, "models");
  fs.mkdirSync(path.join(models, "llm"), { recursive: true });
  const copies = [
    ["ggml-test-scripted.bin", path.join(models, SPEECH_MODEL_FILE)],
    ["llama-test.gguf", path.join(models, "llm", LOCAL_MODEL_FILE)],
  ];
  for (const [name, target] of copies) {
    const source = path.join(testModelsDir, name);
    if (!fs.existsSync(source))
      throw new Error(`${source} is missing: run scripts/test-models`);
    if (!fs.existsSync(target)) fs.copyFileSync(source, target);
  }
}

/** Waits until the shell shows the inbox route ("#/", or no fragment at all) with its sidebar. */
export async function waitForInbox(app, ms = 30_000) {
  await app.inPageFor(
    ms + 5_000,
    async (limit) => {
      const deadline = Date.now() + limit;
      while (Date.now() < deadline) {
        const sidebar = document.querySelector("nav[aria-label='Main']");
        if ((location.hash === "#/" || location.hash === "") && sidebar) return;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error(`the inbox did not show; the route is ${location.hash}`);
    },
    ms,
  );
}

/** launch() with a ready data folder; `telemetry` is the stored usage-data answer. */
export async function launchReady({ telemetry = false, ...options } = {}) {
  const prepare = options.prepare;
  const app = await launch({
    ...options,
    prepare: async (dirs) => {
      placeModels(dirs);
      await prepare?.(dirs);
    },
  });
  try {
    await configureAi(app);
    await app.inPage(
      (answer) => window.electronAPI.settings.set("telemetry_enabled", answer),
      telemetry,
    );
    // The settings store reads what was written when the page starts again.
    await app.reload();
    await waitForInbox(app);
    return app;
  } catch (error) {
    await app.close();
    throw error;
  }
}
