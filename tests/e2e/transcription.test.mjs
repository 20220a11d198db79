// Importing audio from the app menu in the running program: each file becomes an entry, transcribed
// one after another on this computer (ffmpeg and whisper-cli with the scripted model) or at a cloud
// service (a fake OpenAI-compatible server on loopback).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { waitForToast } from "./harness.mjs";
import { launchReady } from "./ready.mjs";

const SCRIPTED_TEXT = "hello world this is a test";

function speech(dir, name, text) {
  fs.mkdirSync(dir, { recursive: true });
  const wav = path.join(dir, `${name}.speech.wav`);
  execFileSync("espeak-ng", ["-w", wav, text]);
  return wav;
}

function convert(input, output) {
  execFileSync("ffmpeg", [
    "-nostdin",
    "-loglevel",
    "error",
    "-y",
    "-i",
    input,
    output,
  ]);
  return output;
}

/** An app whose file dialog answers from a queue the test fills. */
async function launchWithDialogs() {
  let answers;
  const app = await launchReady({
    env: (dirs) => {
      answers = path.join(dirs.root, "answers.jsonl");
      fs.writeFileSync(answers, "");
      return {
        MARGLETS_TEST_DIALOG_ANSWERS: answers,
        MARGLETS_TEST_DIALOG_LOG: path.join(dirs.root, "dialogs.jsonl"),
        // Under Xvfb the compositing renderer barely paints, so transitions would never end.
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      };
    },
  });
  /** The user picks these files in the next file dialog, then the menu's import runs. */
  app.importFromMenu = async (paths) => {
    fs.appendFileSync(answers, `${JSON.stringify(paths)}\n`);
    const answer = await app.invoke("test_activate_menu", {
      id: "import-audio",
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
  };
  return app;
}

/** The entries newer than `known`, once none of them is "processing" any more. */
async function settledEntries(app, known, count, ms = 120_000) {
  return app.inPageFor(
    ms,
    async (known, count, ms) => {
      const deadline = Date.now() + ms - 2_000;
      for (;;) {
        const fresh = (await window.electronAPI.entries.getAll())
          .filter((entry) => !known.includes(entry.id))
          .reverse();
        if (
          fresh.length >= count &&
          fresh.every((entry) => entry.status !== "processing")
        ) {
          return Promise.all(
            fresh.map(async (entry) => ({
              id: entry.id,
              status: entry.status,
              rawTextCache: entry.rawTextCache,
              polishedText: entry.polishedText,
              takes: await window.electronAPI.audio.getFilesForEntry(entry.id),
              segments: (
                await window.electronAPI.audio.getSegmentsForEntry(entry.id)
              ).map(({ start, end, text }) => ({ start, end, text })),
            })),
          );
        }
        if (Date.now() > deadline)
          throw new Error(`still processing: ${JSON.stringify(fresh)}`);
        await new Promise((r) => setTimeout(r, 200));
      }
    },
    known,
    count,
    ms,
  );
}

const entryIds = (app) =>
  app.inPage(async () =>
    (await window.electronAPI.entries.getAll()).map((entry) => entry.id),
  );

describe("importing audio on this computer", { timeout: 300_000 }, () => {
  let app;
  let files;
  before(async () => {
    app = await launchWithDialogs();
    const dir = path.join(app.dirs.root, "to import");
    const spoken = speech(
      dir,
      "talk",
      "Hello there. This is a short note spoken for the import test.",
    );
    files = {
      mp3: convert(spoken, path.join(dir, "Talk.mp3")),
      flac: convert(spoken, path.join(dir, "second take.flac")),
      txt: path.join(dir, "notes.txt"),
    };
    fs.writeFileSync(files.txt, "not audio");
  });
  after(async () => {
    await app?.close();
  });

  test("a refusal, a queue of two run one after the other, and finished entries while help is shown", async () => {
    const known = await entryIds(app);
    // The list shows with the sidebar open (the menu's search opens it); the page notes what a user
    // sees of its rows.
    const searched = await app.invoke("test_activate_menu", {
      id: "focus-search",
    });
    assert.equal(searched.ok, true);
    await app.inPage(async () => {
      for (
        let i = 0;
        i < 100 && !document.querySelector("button[aria-label^='Open entry']");
        i += 1
      )
        await new Promise((r) => setTimeout(r, 50));
    });
    await app.inPage(async () => {
      const seen = (window.__IMPORT_SEEN__ = { rows: [], worker: [] });
      const note = () => {
        const rows = [
          ...document.querySelectorAll("button[aria-label^='Open entry']"),
        ].map((row) => row.closest("li").textContent);
        seen.rows.push(rows);
      };
      new MutationObserver(note).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
      await window.__MARGLETS__.listen("transcription:worker", (event) =>
        seen.worker.push([event.payload.entryId, event.payload.type]),
      );
    });

    await app.importFromMenu([files.mp3, files.txt, files.flac]);
    const refused = await waitForToast(app, /Audio import failed/);
    assert.match(refused, /notes\.txt: Unsupported format: \.txt/);
    await waitForToast(
      app,
      /Audio import started.*2 files are queued for transcription\./,
    );
    // The user goes to the help page meanwhile; the imports finish without the inbox.
    await app.driver.findElement({ css: "button[aria-label='Help']" }).click();
    assert.equal(await app.inPage(async () => location.hash), "#/help");

    const fresh = await settledEntries(app, known, 3);
    const refusedEntry = fresh.find((entry) => entry.takes.length === 0);
    assert.equal(refusedEntry?.status, "error");
    const imported = fresh.filter((entry) => entry !== refusedEntry);
    for (const entry of imported) {
      assert.equal(entry.status, "done");
      assert.equal(entry.rawTextCache, SCRIPTED_TEXT);
      assert.equal(entry.polishedText, `<p>${SCRIPTED_TEXT}</p>`);
      assert.equal(entry.takes.length, 1);
      assert.ok(entry.segments.length >= 1);
      assert.deepEqual(entry.segments[0], {
        start: 0,
        end: 2,
        text: ` ${SCRIPTED_TEXT}`,
      });
    }

    const seen = await app.inPage(async () => window.__IMPORT_SEEN__);
    // Both rows were shown transcribing, with their progress.
    assert.ok(
      seen.rows.some(
        (rows) =>
          rows.filter((row) => /Transcribing\.\.\.\d+%/.test(row)).length === 2,
      ),
      JSON.stringify(seen.rows.filter((rows) => rows.length > 0).slice(-8)),
    );
    // Strictly one after the other: every worker event of the first run comes before the second's.
    const order = seen.worker.map(([entryId]) => entryId);
    const [first, second] = [...new Set(order)];
    const mp3Entry = imported.find((entry) =>
      entry.takes[0].path.endsWith(".mp3"),
    );
    assert.equal(first, mp3Entry?.id, "the first file chosen goes first");
    assert.deepEqual(
      new Set([first, second]),
      new Set(imported.map((entry) => entry.id)),
    );
    const lastOfFirst = order.lastIndexOf(first);
    assert.ok(lastOfFirst < order.indexOf(second));
    assert.deepEqual(seen.worker[lastOfFirst], [first, "success"]);
  });
});

// A fake speech service: answers in turn with the replies queued, records every upload.
async function startSpeechService(key) {
  const uploads = [];
  const replies = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", async () => {
      const body = Buffer.concat(chunks);
      const form = await new Request("http://fake/", {
        method: "POST",
        headers: { "content-type": req.headers["content-type"] },
        body,
      }).formData();
      const file = form.get("file");
      const bytes = Buffer.from(await file.arrayBuffer());
      uploads.push({
        path: req.url,
        authorization: req.headers.authorization,
        name: file.name,
        type: file.type,
        bytes,
        fields: Object.fromEntries(
          [...form.entries()].filter(([name]) => name !== "file"),
        ),
      });
      const reply = replies.shift() ?? { text: " hello from the cloud" };
      if (reply.status) {
        res.writeHead(reply.status, {
          "content-type": "application/json",
          "x-should-retry": "false",
        });
        res.end(JSON.stringify({ error: { message: reply.message } }));
        return;
      }
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(reply));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    uploads,
    replies,
    baseURL: `http://127.0.0.1:${server.address().port}/v1`,
    key,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe(
  "importing audio to a cloud speech service",
  { timeout: 300_000 },
  () => {
    const KEY = "cloud.secret.4f9a1c";
    let app;
    let service;
    let dir;
    before(async () => {
      service = await startSpeechService(KEY);
      app = await launchWithDialogs();
      await app.inPage(
        async (baseURL, key) => {
          const settings = window.electronAPI.settings;
          await settings.set("audio_providers", [
            {
              id: "cloud",
              name: "Cloud",
              type: "openai_api",
              baseURL,
              apiKey: key,
            },
          ]);
          await settings.set("audio_models", [
            {
              id: "cloud-model",
              name: "Cloud Whisper",
              providerId: "cloud",
              modelId: "",
              language: "auto",
            },
          ]);
          await settings.set("active_audio_model_id", "cloud-model");
        },
        service.baseURL,
        KEY,
      );
      dir = path.join(app.dirs.root, "to upload");
      const spoken = speech(dir, "talk", "A note for the speech service.");
      convert(spoken, path.join(dir, "Talk.MP3"));
      convert(spoken, path.join(dir, "other.flac"));
    });
    after(async () => {
      await app?.close();
      await service?.close();
    });

    test("MP3 goes as it is, FLAC as converted WAV, no language for auto; a reply without segments", async () => {
      const known = await entryIds(app);
      await app.importFromMenu([
        path.join(dir, "Talk.MP3"),
        path.join(dir, "other.flac"),
      ]);
      const entries = await settledEntries(app, known, 2);
      assert.deepEqual(
        entries.map((entry) => entry.status),
        ["done", "done"],
      );
      const [mp3, flac] = service.uploads;
      assert.equal(mp3.path, "/v1/audio/transcriptions");
      assert.equal(mp3.authorization, `Bearer ${KEY}`);
      assert.match(mp3.name, /\.mp3$/);
      assert.equal(mp3.type, "audio/mpeg");
      assert.ok(mp3.bytes.equals(fs.readFileSync(path.join(dir, "Talk.MP3"))));
      assert.deepEqual(mp3.fields, {
        model: "whisper-1",
        response_format: "verbose_json",
      });
      assert.match(flac.name, /^marglets-convert-.*\.wav$/);
      assert.equal(flac.type, "audio/wav");
      assert.equal(flac.bytes.subarray(0, 4).toString(), "RIFF");
      for (const entry of entries) {
        assert.deepEqual(entry.segments, [
          { start: 0, end: 0, text: " hello from the cloud" },
        ]);
        assert.equal(entry.takes[0].durationSec, 0);
        assert.equal(entry.rawTextCache, "hello from the cloud");
      }
    });

    test("a failure that echoes the key is shown without it; the entry fails and keeps its take", async () => {
      const known = await entryIds(app);
      service.replies.push({
        status: 500,
        message: `upstream refused key ${KEY}`,
      });
      await app.importFromMenu([path.join(dir, "Talk.MP3")]);
      const [entry] = await settledEntries(app, known, 1);
      assert.equal(entry.status, "error");
      assert.equal(entry.takes.length, 1);
      const shown = await waitForToast(app, /Transcription failed/);
      assert.match(
        shown,
        /Cloud transcription failed: 500 upstream refused key ••••••••/,
      );
      assert.ok(!shown.includes(KEY));
      const stored = path.join(
        app.env.MARGLETS_USER_DATA_DIR,
        entry.takes[0].path,
      );
      assert.ok(fs.existsSync(stored), "the imported file stays");
    });

    test("every byte value of a 20 MB take arrives intact", async () => {
      const big = Buffer.alloc(20 * 1024 * 1024);
      for (let i = 0; i < big.length; i += 1)
        big[i] = (i * 7 + (i >> 8)) & 0xff;
      const file = path.join(dir, "large take.wav");
      fs.writeFileSync(file, big);
      const known = await entryIds(app);
      const before = service.uploads.length;
      await app.importFromMenu([file]);
      const [entry] = await settledEntries(app, known, 1, 240_000);
      assert.equal(entry.status, "done");
      const upload = service.uploads[before];
      assert.equal(upload.bytes.length, big.length);
      assert.equal(
        crypto.createHash("sha256").update(upload.bytes).digest("hex"),
        crypto.createHash("sha256").update(big).digest("hex"),
      );
      assert.equal(new Set(upload.bytes).size, 256);
    });
  },
);
