// The local model server started from the page, and never left behind when the program ends: neither
// after an orderly end (the exit stops it) nor when the program is killed (the kernel takes it along).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { launch, pidsWithEnv, repoRoot, waitFor, withTimeout } from "./harness.mjs";

const MODEL = "gemma-4-E2B-it-Q8_0.gguf";
const serverPath = path.join(repoRoot, "resources", "bin", "linux-x86_64", "llama", "llama-server");
const testModel = path.join(
  process.env.MARGLETS_TEST_MODELS_DIR || path.join(repoRoot, "build", "test-models"),
  "llama-test.gguf",
);

// llama-server processes of this launch (the program's children carry its marker in their environment).
function servers(app) {
  return pidsWithEnv("MARGLETS_E2E_RUN", app.dirs.root, { exe: fs.realpathSync(serverPath) });
}

async function startServer(app) {
  const dir = path.join(app.dirs.dataDir, "models", "llm");
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(testModel, path.join(dir, MODEL));
  const res = await app.invoke("local_llm_ensure_running", { modelFile: MODEL });
  assert.equal(res.ok, true, JSON.stringify(res));
  assert.equal(res.value.status, "running");
  assert.equal(res.value.modelFile, MODEL);
  const models = await fetch(`${res.value.url}/models`);
  assert.equal(models.status, 200);
  assert.equal(servers(app).length, 1);
  return res.value;
}

describe("local model server", { timeout: 120_000 }, () => {
  test("ending the session ends the program and its server", async () => {
    for (const file of [serverPath, testModel]) {
      assert.ok(fs.existsSync(file), `${file} is missing: run scripts/sidecars and scripts/test-models`);
    }
    const app = await launch();
    try {
      await startServer(app);
      assert.equal(app.programPids().length, 1);
      // The driver closes the window; the program's exit stops the server before the process ends.
      await withTimeout(app.driver.quit(), 15_000, "session quit");
      await waitFor(() => app.programPids().length === 0, "program exit", 20_000);
      assert.deepEqual(servers(app), []);
    } finally {
      await app.close();
    }
  });

  test("killing the program takes its server along", async () => {
    const app = await launch();
    try {
      await startServer(app);
      const [program] = app.programPids();
      process.kill(program, "SIGKILL");
      await waitFor(() => servers(app).length === 0, "server gone after the program was killed", 10_000);
    } finally {
      await app.close();
    }
  });
});
