// The page's electronAPI layer in the real program: menu events, and a take recorded or imported
// into an entry, stored, and played back from the address the layer gives.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch, waitFor } from "./harness.mjs";

const ENTRY = "6d1f0c3a-2b4e-4c5d-8e9f-0a1b2c3d4e5f";

// Waits until boot has installed the layer and opened the database, then makes the entry.
async function ready(app) {
  await waitFor(
    () =>
      app.inPage(
        async () =>
          window.electronAPI?.entries.getAll().then(
            () => true,
            () => false,
          ) ?? false,
      ),
    "the layer and the database ready",
    30_000,
  );
  await app.inPage(
    (entryId) => window.electronAPI.entries.create({ id: entryId, title: "E2E" }),
    ENTRY,
  );
}

describe("compatibility layer", { timeout: 120_000 }, () => {
  let app;
  before(async () => {
    app = await launch({
      env: (dirs) => ({
        MARGLETS_TEST_DIALOG_ANSWERS: path.join(dirs.root, "answers.jsonl"),
      }),
    });
    await ready(app);
  });
  after(async () => {
    await app?.close();
  });

  test("a menu callback registered twice hears each event once, and nothing after removal", async () => {
    const counts = await app.inPage(async () => {
      const { menu } = window.electronAPI;
      const m = window.__MARGLETS__;
      const seen = [];
      const callback = (event, payload) => seen.push([event.channel, payload]);
      menu.onNewEntry(callback);
      menu.onNewEntry(callback);
      // A listener of the page's own, asked for after the layer's: the shell answers listens in order
      // and hands an event to every listener at once, so once this one hears an event, the layer's
      // callbacks have had their turn at it.
      let heard = () => {};
      const stop = await m.listen("menu:new-entry", () => heard());
      const emitAndHear = () =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error("the event never came back")), 10_000);
          heard = () => {
            clearTimeout(timer);
            resolve();
          };
          m.invoke("plugin:event|emit", { event: "menu:new-entry" }).catch(reject);
        });
      await emitAndHear();
      const once = seen.length;
      menu.offNewEntry(callback);
      await emitAndHear();
      await stop();
      return { once, after: seen.length, first: seen[0] };
    });
    assert.deepEqual(counts, {
      once: 1,
      after: 1,
      first: ["menu:new-entry", null],
    });
  });

  test("a recorded take is staged into its entry and plays from its address", async () => {
    const result = await app.inPageFor(
      60_000,
      async (entryId) => {
        const api = window.electronAPI;
        const rate = 16000;
        const samples = new Float32Array(rate * 2).map(
          (_, i) => 0.3 * Math.sin((2 * Math.PI * 440 * i) / rate),
        );
        const temp = await api.files.saveAudioWav(samples, rate);
        const staged = await api.audio.stageRecording(entryId, temp, NaN);
        const [row] = await api.audio.getFilesForEntry(entryId);
        const url = await api.audio.resolveFileUrl(staged.fileId);
        const audio = new Audio();
        audio.muted = true;
        audio.src = url;
        await new Promise((resolve) => {
          audio.addEventListener("loadedmetadata", resolve, { once: true });
          audio.addEventListener("error", resolve, { once: true });
          setTimeout(resolve, 20000);
        });
        return {
          temp,
          staged,
          row,
          url,
          duration: audio.duration,
          error: audio.error?.code ?? null,
        };
      },
      ENTRY,
    );
    assert.match(result.temp, /marglets-recording-/);
    assert.equal(
      path.basename(result.staged.filePath),
      path.basename(result.row.path),
    );
    assert.match(
      result.row.path,
      new RegExp(`^\\./entries/${ENTRY}/chunk_\\d{13}_[0-9a-f]{8}\\.wav$`),
    );
    assert.equal(result.row.durationSec, 0);
    assert.equal(result.row.sizeBytes, 44 + 2 * 16000 * 2);
    assert.equal(
      fs.statSync(result.staged.filePath).size,
      result.row.sizeBytes,
    );
    assert.equal(fs.existsSync(result.temp), false);
    assert.match(
      result.url,
      /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/entries\//,
    );
    assert.equal(result.error, null);
    assert.ok(
      Math.abs(result.duration - 2) < 0.05,
      `duration ${result.duration}`,
    );
  });

  test("an outside file is imported under a lower-cased extension; other formats are refused", async () => {
    const source = path.join(app.dirs.root, "Talk.WAV");
    // A header and a little silence: the import copies bytes, it does not decode them.
    const bytes = Buffer.alloc(44 + 3200);
    bytes.write("RIFF", 0);
    bytes.writeUInt32LE(36 + 3200, 4);
    bytes.write("WAVEfmt ", 8);
    fs.writeFileSync(source, bytes);
    fs.writeFileSync(path.join(app.dirs.root, "notes.txt"), "not audio");
    // Picked in the import's file picker, the one way an outside file reaches the page.
    fs.writeFileSync(
      app.env.MARGLETS_TEST_DIALOG_ANSWERS,
      `${JSON.stringify([source, source + ".missing.wav"])}\n`,
    );
    const result = await app.inPage(
      async (entryId, source, text) => ({
        picked: await window.electronAPI.files.selectAudioFiles(),
        imported: await window.electronAPI.audio.importFile(entryId, source),
        refused: await window.electronAPI.audio.importFile(entryId, text),
        gone: await window.electronAPI.audio.importFile(
          entryId,
          source + ".missing.wav",
        ),
      }),
      ENTRY,
      source,
      path.join(app.dirs.root, "notes.txt"),
    );
    assert.equal(
      result.imported.success,
      true,
      JSON.stringify(result.imported),
    );
    assert.match(result.imported.filePath, /\/chunk_\d{13}_[0-9a-f]{8}\.wav$/);
    assert.deepEqual(
      fs.readFileSync(result.imported.filePath),
      fs.readFileSync(source),
    );
    assert.equal(result.imported.sizeBytes, fs.statSync(source).size);
    assert.deepEqual(result.refused, {
      success: false,
      error: "Unsupported format: .txt",
    });
    assert.deepEqual(result.gone, { success: false, error: "Import failed" });
  });
});
