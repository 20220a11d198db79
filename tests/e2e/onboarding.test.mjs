// The first-run setup in the running program, driven by clicks from an empty data folder: both models
// come from the local model server (under their catalogue names, through the catalogue override), the
// real llama-server starts and is warmed up, and the shell leaves the onboarding once the usage-data
// question is answered. Also: a restart and a cancel mid-download resume with a Range request, and a
// download that fails can be tried again.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { launch, waitFor, withTimeout } from "./harness.mjs";
import { SETUP_LOCAL_MODEL, SETUP_SPEECH_MODEL, sizeText, startModelServer } from "./model-server.mjs";
import { waitForInbox } from "./ready.mjs";

let server;
before(async () => {
  server = await startModelServer();
});
after(() => server?.close());

const partialFile = (app) =>
  path.join(app.dirs.dataDir, "models", "llm", `${SETUP_LOCAL_MODEL}.partial`);
const modelFiles = (app) => ({
  [SETUP_SPEECH_MODEL]: path.join(app.dirs.dataDir, "models", SETUP_SPEECH_MODEL),
  [SETUP_LOCAL_MODEL]: path.join(app.dirs.dataDir, "models", "llm", SETUP_LOCAL_MODEL),
});

/** Waits for the onboarding screen of that name and answers the text a user sees on it. */
async function waitForScreen(app, screen, ms = 60_000) {
  return app.inPageFor(
    ms,
    async (name, limit) => {
      const deadline = Date.now() + limit;
      while (Date.now() < deadline) {
        const page = document.querySelector(`[data-onboarding-screen="${name}"]`);
        if (page) return page.innerText;
        await new Promise((r) => setTimeout(r, 50));
      }
      const shown = document.querySelector("[data-onboarding-screen]");
      throw new Error(`no ${name} screen; showing ${shown?.getAttribute("data-onboarding-screen")}: ${document.body.innerText}`);
    },
    screen,
    ms,
  );
}

/** Waits until the page shows the text (anywhere). */
async function waitForText(app, text, ms = 60_000) {
  await app.inPageFor(
    ms,
    async (wanted, limit) => {
      const deadline = Date.now() + limit;
      while (Date.now() < deadline) {
        if (document.body.innerText.includes(wanted)) return;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error(`"${wanted}" never showed: ${document.body.innerText}`);
    },
    text,
    ms,
  );
}

async function click(app, label) {
  const button = await withTimeout(
    app.driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`)),
    10_000,
    `find ${label}`,
  );
  await withTimeout(button.click(), 10_000, `click ${label}`);
}

/** Starts recording every progress label the page shows from now on. */
const watchLabels = (app) =>
  app.inPage(() => {
    window.__labels = [];
    const note = () => {
      const label = document.querySelector("[data-progress-label]")?.textContent;
      if (label && window.__labels.at(-1) !== label) window.__labels.push(label);
    };
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });

const waitForFile = (file, minBytes, ms = 30_000) =>
  waitFor(
    () => {
      const size = fs.existsSync(file) ? fs.statSync(file).size : 0;
      if (size < minBytes) throw new Error(`${size} bytes`);
      return size;
    },
    `${file} at ${minBytes} bytes`,
    ms,
  );

/** Waits for the language model's request, after request number `since`, that resumes at `offset`. */
const resumedFrom = (since, offset) =>
  server.waitForRequest(
    (r, i) =>
      i >= since && r.file === SETUP_LOCAL_MODEL && r.range === `bytes=${offset}-` && r.status === 206,
  );

function assertModelsInPlace(app) {
  for (const [name, file] of Object.entries(modelFiles(app))) {
    assert.ok(fs.readFileSync(file).equals(fs.readFileSync(server.sourceOf(name))), name);
  }
}

describe("first-run setup", { timeout: 240_000 }, () => {
  test("from an empty data folder to the inbox by clicks", async () => {
    // Slow enough that every download's label shows.
    server.throttle(SETUP_SPEECH_MODEL, 8_000_000);
    server.throttle(SETUP_LOCAL_MODEL, 8_000_000);
    const app = await launch({ env: server.env() });
    try {
      const start = await waitForScreen(app, "start");
      const speechSize = server.sizeOf(SETUP_SPEECH_MODEL);
      const aiSize = server.sizeOf(SETUP_LOCAL_MODEL);
      for (const line of [
        "Set up Marglets",
        "Marglets runs speech recognition and AI locally on this computer. Your recordings never leave your device.",
        `Speech recognition\n${sizeText(speechSize)}`,
        `Local AI model\n${sizeText(aiSize)}`,
        `One-time download. No account, no API key. Needs an internet connection and about ${Math.ceil((speechSize + aiSize) / 2 ** 20)} MB of free space.`,
      ]) {
        assert.ok(start.includes(line), `${JSON.stringify(line)} in ${JSON.stringify(start)}`);
      }

      await watchLabels(app);
      await click(app, "Set up Marglets");
      const ready = await waitForScreen(app, "telemetry", 120_000);
      assert.match(ready, /Marglets is ready/);
      assert.match(ready, /Share anonymous usage data\?/);
      const labels = await app.inPage(() => window.__labels);
      for (const label of [
        "Checking memory and storage...",
        "Downloading speech recognition...",
        "Downloading local AI model...",
        "Preparing Marglets...",
      ]) {
        assert.ok(labels.includes(label), `${label} in ${JSON.stringify(labels)}`);
      }
      assertModelsInPlace(app);
      const llm = await app.inPage(() => window.electronAPI.localLlm.status());
      assert.deepEqual(
        { status: llm.status, modelFile: llm.modelFile },
        { status: "running", modelFile: SETUP_LOCAL_MODEL },
      );

      await click(app, "Not now");
      await waitForInbox(app, 30_000);
      const stored = await app.inPage(() => window.electronAPI.settings.getAll());
      assert.equal(stored.telemetry_enabled, false);
      assert.deepEqual(
        stored.ai_providers.map(({ name, type, modelFile }) => ({ name, type, modelFile })),
        [{ name: "Marglets Local AI", type: "local_llama", modelFile: SETUP_LOCAL_MODEL }],
      );
      assert.equal(stored.ai_presets.length, 1);
      const [preset] = stored.ai_presets;
      assert.deepEqual(
        { name: preset.name, providerId: preset.providerId, modelId: preset.modelId },
        { name: "Gemma 4 E4B (Q4_K_M)", providerId: stored.ai_providers[0].id, modelId: SETUP_LOCAL_MODEL },
      );
      assert.equal(stored.active_polisher_preset_id, preset.id);
      assert.equal(stored.active_marglet_preset_id, preset.id);
      const audio = stored.audio_models.find((m) => m.id === stored.active_audio_model_id);
      assert.deepEqual(
        { name: audio.name, modelId: audio.modelId },
        { name: "Whisper Medium (Local)", modelId: SETUP_SPEECH_MODEL },
      );
    } finally {
      server.throttle(SETUP_SPEECH_MODEL, null);
      server.throttle(SETUP_LOCAL_MODEL, null);
      await app.close();
    }
  });

  test("a failed download is tried again; a cancel keeps the partial file and resumes from it", async () => {
    server.fail(SETUP_LOCAL_MODEL, 404);
    const app = await launch({ env: server.env() });
    try {
      await waitForScreen(app, "start");
      await click(app, "Set up Marglets");
      const failed = await waitForScreen(app, "error");
      assert.match(failed, /Download didn't finish/);
      assert.match(failed, /Something interrupted the download\. Try again - it'll pick up where it left off\./);
      assert.match(failed, /Failed to download: HTTP 404 Not Found/);

      server.fail(SETUP_LOCAL_MODEL, null);
      server.throttle(SETUP_LOCAL_MODEL, 400_000);
      await click(app, "Try again");
      await waitForText(app, "Downloading local AI model...");
      await waitForText(app, "Downloaded ");
      await waitForFile(partialFile(app), 600_000);
      await click(app, "Cancel");

      const paused = await waitForScreen(app, "start");
      const percent = /(\d+)% already downloaded\./.exec(paused);
      assert.ok(percent && Number(percent[1]) >= 45, paused);
      assert.match(paused, /Resume setup/);
      // The native download has stopped and kept what it wrote.
      const kept = fs.statSync(partialFile(app)).size;
      await new Promise((r) => setTimeout(r, 1_500));
      assert.equal(fs.statSync(partialFile(app)).size, kept);
      assert.ok(kept > 0);

      server.throttle(SETUP_LOCAL_MODEL, null);
      const before = server.requests.length;
      await click(app, "Resume setup");
      await resumedFrom(before, kept);
      await waitForScreen(app, "telemetry", 60_000);
      assertModelsInPlace(app);
    } finally {
      server.fail(SETUP_LOCAL_MODEL, null);
      server.throttle(SETUP_LOCAL_MODEL, null);
      await app.close();
    }
  });

  test("closed mid-download, the next start resumes the setup from the partial file", async () => {
    server.throttle(SETUP_LOCAL_MODEL, 400_000);
    let app = await launch({ env: server.env() });
    try {
      await waitForScreen(app, "start");
      await click(app, "Set up Marglets");
      await waitForText(app, "Downloading local AI model...");
      await waitForFile(partialFile(app), 600_000);
      // Long enough for the running status to be stored.
      await new Promise((r) => setTimeout(r, 500));
      await app.close({ keepDirs: true });
      const kept = fs.statSync(partialFile(app)).size;

      server.throttle(SETUP_LOCAL_MODEL, null);
      const before = server.requests.length;
      app = await launch({ env: server.env(), dirs: app.dirs });
      // No click: the setup carries on by itself.
      await resumedFrom(before, kept);
      await waitForScreen(app, "telemetry", 60_000);
      assertModelsInPlace(app);
      assert.equal(
        server.requests.slice(before).filter((r) => r.file === SETUP_SPEECH_MODEL).length,
        0,
        "the speech model is not fetched again",
      );
    } finally {
      server.throttle(SETUP_LOCAL_MODEL, null);
      await app.close();
    }
  });
});
