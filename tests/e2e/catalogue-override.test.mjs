// The test catalogue override: the program reads it from its environment at start, the page's catalogues
// take it, and the page's downloads reach the local model server through the download host/CA switches.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launch } from "./harness.mjs";
import { SETUP_LOCAL_MODEL, SETUP_SPEECH_MODEL, sizeText, startModelServer } from "./model-server.mjs";

let server;
before(async () => {
  server = await startModelServer();
});
after(() => server?.close());

// Downloads through the layer and answers the progress events it saw.
async function downloadThroughLayer(app, member, modelId) {
  return app.inPageFor(
    60_000,
    async (name, id) => {
      for (let i = 0; !window.electronAPI; i += 1) {
        if (i > 400) throw new Error("no layer");
        await new Promise((r) => setTimeout(r, 50));
      }
      const seen = [];
      await new Promise((resolve, reject) => {
        const callback = (_, event) => {
          if (event.modelId !== id) return;
          seen.push(event.type);
          if (event.type === "model-download-complete") resolve();
          if (event.type === "model-download-error") reject(event.error);
        };
        window.electronAPI.models.onProgress(callback);
        window.electronAPI.models[name](id);
      });
      return seen;
    },
    member,
    modelId,
  );
}

test("the page downloads the catalogue models from the local server the override names", async () => {
  const app = await launch({ env: server.env() });
  try {
    const seen = await downloadThroughLayer(app, "downloadWhisper", SETUP_SPEECH_MODEL);
    assert.equal(seen[0], "model-download-started");
    assert.equal(seen.at(-1), "model-download-complete");
    await downloadThroughLayer(app, "downloadLocalLlm", SETUP_LOCAL_MODEL);

    const models = path.join(app.dirs.dataDir, "models");
    for (const [file, name] of [
      [path.join(models, SETUP_SPEECH_MODEL), SETUP_SPEECH_MODEL],
      [path.join(models, "llm", SETUP_LOCAL_MODEL), SETUP_LOCAL_MODEL],
    ]) {
      assert.ok(fs.readFileSync(file).equals(fs.readFileSync(server.sourceOf(name))), name);
    }
    // The list shows the override's size text for the downloaded catalogue model.
    const listed = await app.inPage(() => window.electronAPI.models.listLocalLlmModels());
    assert.deepEqual(
      listed.map(({ id, size, minRamGB, incompatible }) => ({ id, size, minRamGB, incompatible })),
      [{ id: SETUP_LOCAL_MODEL, size: sizeText(server.sizeOf(SETUP_LOCAL_MODEL)), minRamGB: 0, incompatible: false }],
    );
  } finally {
    await app.close();
  }
});

test("without the override the catalogues keep the model hub's addresses", async () => {
  const app = await launch({ env: { ...server.env(), MARGLETS_TEST_CATALOGUE: null } });
  try {
    const error = await app.inPageFor(30_000, async (id) => {
      for (let i = 0; !window.electronAPI; i += 1) {
        if (i > 400) throw new Error("no layer");
        await new Promise((r) => setTimeout(r, 50));
      }
      return new Promise((resolve) => {
        window.electronAPI.models.onProgress((_, event) => {
          if (event.type === "model-download-error") resolve(event.error);
        });
        window.electronAPI.models.downloadWhisper(id);
      });
    }, SETUP_SPEECH_MODEL);
    // The hub is not on this run's allow-list, so the request never leaves the machine.
    assert.match(error, /^Model URL not allowed: https:\/\/huggingface\.co\//);
  } finally {
    await app.close();
  }
});
