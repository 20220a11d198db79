// Dictation into the note of the real entry page: WebKit's mock capture device is the microphone, the
// take is stored in the entry and transcribed by the real whisper-cli with the test models (or by a
// fake cloud speech service on loopback), and the text takes the recorder block's place.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  buttonText,
  byTitle,
  chord,
  click,
  css,
  ctrlJ,
  dismissToasts,
  focusNoteEnd,
  Key,
  keys,
  menuItem,
  newEntry,
  noteBlocks,
  openActions,
  openEntry,
  reloadPage,
  recorderBlocks,
  SCRIPTED_TEXT,
  shownTitle,
  sleep,
  storedEntries,
  storedEntry,
  takesOf,
  toastTexts,
  TRANSCRIBE_MS,
  waitFor,
  waitForToast,
  WAIT_MS,
  wavInfo,
} from "./entry-page-support.mjs";
import { launchReady, SPEECH_MODEL_FILE, testModelsDir } from "./ready.mjs";


/** A cloud speech service that answers every upload with `text`. */
async function startSpeechService(text) {
  let uploads = 0;
  const server = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      uploads += 1;
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ text, segments: [{ start: 0, end: 1, text }] }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    uploads: () => uploads,
    baseURL: `http://127.0.0.1:${server.address().port}/v1`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe("dictation in the entry page", { timeout: 600_000 }, () => {
  let app;
  let tmp;
  let entryId;
  let speechModel;

  const recordingsLeft = () =>
    fs
      .readdirSync(tmp)
      .filter((name) => name.startsWith("marglets-recording-"));
  const blocksNow = () => noteBlocks(app);
  const waitForBlocks = (expected, what, ms = WAIT_MS) =>
    waitFor(
      async () =>
        JSON.stringify(await blocksNow()) === JSON.stringify(expected),
      what,
      ms,
    ).catch(async (error) => {
      error.message += `\nshown: ${JSON.stringify(await blocksNow())}`;
      throw error;
    });
  const recorderStatus = async () =>
    (await recorderBlocks(app)).map((block) => block.recorder);
  const waitForRecorders = (expected, what, ms = WAIT_MS) =>
    waitFor(
      async () =>
        JSON.stringify(await recorderStatus()) === JSON.stringify(expected),
      what,
      ms,
    );
  /** Starts with Ctrl+J, records `ms`, stops with Ctrl+J. */
  async function dictate(ms = 1_500) {
    await ctrlJ(app);
    await waitForRecorders(["recording"], "recording");
    await sleep(ms);
    await ctrlJ(app);
    await waitForRecorders(["transcribing"], "transcribing");
  }
  /** A fresh entry with an empty note, its caret in the note. */
  async function freshEntry(title) {
    const id = await app.inPage(async (title) => {
      const created = await window.electronAPI.entries.create({
        id: crypto.randomUUID(),
        title,
        tags: "[]",
        rawTextCache: "",
        polishedText: "",
      });
      return created.id;
    }, title);
    return id;
  }

  before(async () => {
    app = await launchReady({
      env: (dirs) => {
        tmp = path.join(dirs.root, "tmp");
        fs.mkdirSync(tmp);
        return { TMPDIR: tmp, WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
      },
    });
    speechModel = path.join(
      app.env.MARGLETS_USER_DATA_DIR,
      "models",
      SPEECH_MODEL_FILE,
    );
    // The boot makes a default entry once the list has loaded; the inbox may show before that.
    entryId = await waitFor(
      async () => (await storedEntries(app))[0]?.id,
      "the first entry",
    );
    await waitFor(
      async () => (await shownTitle(app)) !== null,
      "the entry shown",
    );
  });
  after(async () => {
    await app?.close();
  });

  test("Ctrl+J between two paragraphs records, transcribes while the user types, and the text takes the block's place", async () => {
    await focusNoteEnd(app);
    await keys(
      app,
      "First paragraph.",
      Key.ENTER,
      Key.ENTER,
      "Second paragraph.",
      Key.ARROW_UP,
    );
    await ctrlJ(app);
    await waitFor(async () => {
      const [first, block, second] = await blocksNow();
      return (
        first === "First paragraph." &&
        block?.recorder === "recording" &&
        block.meterBars === 28 &&
        second === "Second paragraph."
      );
    }, "a recording block with its meter between the paragraphs");
    // The timer runs.
    await waitFor(
      async () => /00:0[2-9]/.test((await recorderBlocks(app))[0].text),
      "the timer past two seconds",
    );
    const stop = await app.driver.findElement(
      byTitle("Stop recording (Ctrl+J)"),
    );
    assert.equal(await stop.getAttribute("aria-label"), "Stop recording");
    await ctrlJ(app);
    await waitForRecorders(["transcribing"], "transcribing");
    assert.match((await recorderBlocks(app))[0].text, /Transcribing\.\.\./);

    // Typing above the block meanwhile.
    await chord(app, Key.CONTROL, Key.HOME);
    await keys(app, "Typed above. ");
    await waitForBlocks(
      ["Typed above. First paragraph.", SCRIPTED_TEXT, "Second paragraph."],
      "the transcript in the block's place",
      TRANSCRIBE_MS,
    );
    // Stored with the note a second later.
    const note = `<p>Typed above. First paragraph.</p><p>${SCRIPTED_TEXT}</p><p>Second paragraph.</p>`;
    await waitFor(
      async () => (await storedEntry(app, entryId)).polishedText === note,
      "the note stored",
      5_000,
    );
    assert.equal((await storedEntry(app, entryId)).rawTextCache, SCRIPTED_TEXT);

    const { files, segments } = await takesOf(app, entryId);
    assert.equal(files.length, 1);
    assert.deepEqual(
      segments.map(({ start, end, text }) => ({ start, end, text })),
      [{ start: 0, end: 2, text: ` ${SCRIPTED_TEXT}` }],
    );
    const wav = wavInfo(
      path.join(app.env.MARGLETS_USER_DATA_DIR, files[0].path),
    );
    assert.deepEqual(
      { ...wav, seconds: undefined },
      { riff: "RIFF", channels: 1, rate: 16000, bits: 16, seconds: undefined },
    );
    assert.ok(wav.seconds > 1, `a take of ${wav.seconds} s`);
    assert.deepEqual(recordingsLeft(), []);

    // The Transcript view shows the take with its segment.
    await click(app, buttonText("Transcript"));
    const pane = await app.driver.findElement(css("[data-pane='transcript']"));
    await waitFor(
      async () => /Take 1/.test(await pane.getText()),
      "the take listed",
    );
    assert.match(await pane.getText(), new RegExp(`00:00\\s+${SCRIPTED_TEXT}`));
    await click(app, buttonText("Note"));
  });

  test("the slash item and the menu's Record start the same way; Escape and the discard button under 10 s leave nothing", async () => {
    const takesBefore = (await takesOf(app, entryId)).files.length;
    const starts = [
      [
        "the slash item",
        async () => {
          await focusNoteEnd(app);
          await keys(app, Key.ENTER, "/rec");
          await waitFor(
            async () =>
              app.inPage(async () =>
                document.body.textContent.includes("Start inline recording"),
              ),
            "the slash menu",
          );
          await keys(app, Key.ENTER);
        },
        () => keys(app, Key.ESCAPE),
      ],
      [
        "Record in the actions menu",
        async () => {
          await openActions(app);
          await click(app, menuItem("Record"));
        },
        () => click(app, byTitle("Discard recording (Esc)")),
      ],
      [
        "Record in the actions menu from the Transcript view",
        async () => {
          await click(app, buttonText("Transcript"));
          await openActions(app);
          await click(app, menuItem("Record"));
        },
        () => keys(app, Key.ESCAPE),
      ],
    ];
    for (const [how, start, discard] of starts) {
      await start();
      await waitForRecorders(["recording"], `recording after ${how}`);
      await waitFor(
        async () =>
          app.driver.findElement(css("[data-pane='note']")).isDisplayed(),
        `${how}: the note is shown`,
      );
      await sleep(1_000);
      await discard();
      await waitForRecorders([], `no block after discarding (${how})`);
    }
    await sleep(500);
    assert.equal((await takesOf(app, entryId)).files.length, takesBefore);
    assert.deepEqual(recordingsLeft(), []);
  });

  test("from 10 s Escape asks: Keep recording goes on, Discard recording removes it", async () => {
    await focusNoteEnd(app);
    await ctrlJ(app);
    await waitForRecorders(["recording"], "recording");
    // Ten seconds on the block's own clock: a busy machine may start it late.
    await waitFor(
      async () => /00:1\d/.test((await recorderBlocks(app))[0]?.text ?? ""),
      "ten seconds recorded",
    );
    await keys(app, Key.ESCAPE);
    const title = await waitFor(
      async () =>
        app.inPage(
          async () =>
            document.querySelector("[role='alertdialog'] h2")?.textContent,
        ),
      "the confirmation",
    );
    assert.match(title, /^Discard recording \(00:1\d\)\?$/);
    await click(app, buttonText("Keep recording"));
    await waitFor(
      async () =>
        app.inPage(async () => !document.querySelector("[role='alertdialog']")),
      "the confirmation closed",
    );
    assert.deepEqual(await recorderStatus(), ["recording"]);
    await keys(app, Key.ESCAPE);
    await click(app, buttonText("Discard recording"));
    await waitForRecorders([], "the block removed");
    await sleep(500);
    assert.deepEqual(recordingsLeft(), []);
  });

  test("a second start while the first transcribes is refused; the first text still lands in its own block", async () => {
    await dismissToasts(app);
    await focusNoteEnd(app);
    await keys(app, Key.ENTER, "Before second.", Key.ENTER);
    await dictate();
    await ctrlJ(app);
    const toast = await waitForToast(app, /Recording unavailable/);
    assert.match(toast, /Another recording is still in progress\./);
    assert.deepEqual(await recorderStatus(), ["transcribing"]);
    await waitForRecorders([], "the transcript inserted", TRANSCRIBE_MS);
    const blocks = await blocksNow();
    assert.equal(blocks[blocks.indexOf("Before second.") + 1], SCRIPTED_TEXT);
  });

  test("a block left recording in a saved note: its stop ends in No recording available, Delete removes it", async () => {
    const id = await freshEntry("Stale recording");
    await app.inPage(
      async (id) =>
        window.electronAPI.entries.update(id, {
          polishedText:
            '<p>Saved</p><audio-recorder id="recording-1-stale" status="recording"></audio-recorder>',
        }),
      id,
    );
    await reloadPage(app);
    await openEntry(app, "Stale recording");
    await waitFor(async () => {
      const [saved, block] = await blocksNow();
      return (
        saved === "Saved" &&
        block?.recorder === "recording" &&
        block.text === "00:00"
      );
    }, "the stale block with its timer at 00:00");
    // The page has just loaded: let its layout settle before aiming at a button.
    await sleep(1_000);
    await click(app, byTitle("Stop recording (Ctrl+J)"));
    await waitForRecorders(["error"], "the block failed");
    assert.match((await recorderBlocks(app))[0].text, /No recording available/);
    await waitForToast(app, /Recording unavailable.*No recording available/);
    await click(app, byTitle("Delete"));
    await waitForRecorders([], "the block removed");
    await waitFor(
      async () =>
        !(await storedEntry(app, id)).polishedText.includes("audio-recorder"),
      "the note stored without it",
      5_000,
    );
    await openEntry(app, (await storedEntry(app, entryId)).title);
  });

  test("speech models that give nothing or fail: the block shows the error; an empty take goes, a failed one stays", async () => {
    const scripted = fs.readFileSync(speechModel);
    const cases = [
      {
        model: fs.readFileSync(path.join(testModelsDir, "ggml-test-empty.bin")),
        error: /Transcription produced no segments/,
        takesKept: 0,
      },
      {
        model: Buffer.from("not a whisper model at all".repeat(100)),
        error: /./,
        takesKept: 1,
      },
    ];
    try {
      for (const { model, error, takesKept } of cases) {
        const { id } = await newEntry(app);
        fs.writeFileSync(speechModel, model);
        await dismissToasts(app);
        await focusNoteEnd(app);
        await dictate();
        await waitForRecorders(
          ["error"],
          "the error in the block",
          TRANSCRIBE_MS,
        );
        const [block] = await recorderBlocks(app);
        assert.match(block.text, error);
        await waitForToast(app, /^Transcription failed/);
        // A second toast for the same failure would come within a moment: the pause is the check.
        await sleep(1_000);
        const failedToasts = (await toastTexts(app)).filter((text) =>
          /^Transcription failed/.test(text),
        );
        assert.equal(
          failedToasts.length,
          1,
          JSON.stringify(await toastTexts(app)),
        );
        const { files, segments } = await takesOf(app, id);
        assert.equal(files.length, takesKept);
        assert.deepEqual(segments, []);
        const folder = path.join(app.env.MARGLETS_USER_DATA_DIR, "entries", id);
        const wavs = fs.existsSync(folder)
          ? fs.readdirSync(folder).filter((name) => name.endsWith(".wav"))
          : [];
        assert.equal(wavs.length, takesKept);
      }
    } finally {
      fs.writeFileSync(speechModel, scripted);
    }
  });

  test("a hostile transcript from a cloud service enters the note inert", async () => {
    const hostile =
      '<img src="x" onerror="document.title=\'pwned\'">said <a href="javascript:document.title=\'pwned\'">this</a><script>document.title="pwned"</script>';
    const service = await startSpeechService(hostile);
    try {
      await app.inPage(async (baseURL) => {
        const settings = window.electronAPI.settings;
        await settings.set("audio_providers", [
          ...((await settings.get("audio_providers")) ?? []),
          {
            id: "cloud",
            name: "Cloud",
            type: "openai_api",
            baseURL,
            apiKey: "k",
          },
        ]);
        await settings.set("audio_models", [
          ...((await settings.get("audio_models")) ?? []),
          {
            id: "cloud-model",
            name: "Cloud",
            providerId: "cloud",
            modelId: "",
            language: "auto",
          },
        ]);
        await settings.set("active_audio_model_id", "cloud-model");
      }, service.baseURL);
      const { id } = await newEntry(app);
      await focusNoteEnd(app);
      await dictate();
      await waitForRecorders([], "the transcript inserted", TRANSCRIBE_MS);
      assert.equal(service.uploads(), 1);
      const shown = await app.inPage(async () => {
        const note = document.querySelector("[data-pane='note'] .ProseMirror");
        const risky = [...note.querySelectorAll("*")].filter(
          (el) =>
            el.localName === "script" ||
            [...el.attributes].some(
              (attr) =>
                attr.name.startsWith("on") || /javascript:/i.test(attr.value),
            ),
        );
        return {
          risky: risky.length,
          title: document.title,
          text: note.textContent,
        };
      });
      assert.deepEqual(
        { risky: shown.risky, title: shown.title },
        { risky: 0, title: "Marglets" },
      );
      assert.match(shown.text, /said this/);
      const stored = await waitFor(async () => {
        const { polishedText } = await storedEntry(app, id);
        return /said/.test(polishedText) && polishedText;
      }, "the note with the transcript stored");
      assert.doesNotMatch(stored, /onerror|javascript:|<script/);
    } finally {
      await service.close();
    }
  });
});
