// The program as a user meets it, on one fresh data folder carried through three journeys: the first
// run from the setup to an exported note and a quit from the app menu; a restart that finds everything
// where it was; and a quit in the middle of work, after which nothing is left running or shown as
// running. The models come from the local HTTPS model server through the catalogue override; the real
// whisper-cli and llama-server do the work; WebKit's mock microphone records; the save and open dialogs
// answer from a queue.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { TEST_MODEL_REPLY } from "./ai-setup.mjs";
import {
  By,
  buttonText,
  byLabel,
  byTitle,
  click,
  css,
  ctrlJ,
  focusNoteEnd,
  Key,
  keys,
  menuItem,
  newEntry,
  noteBlocks,
  openActions,
  openEntry,
  pickTemplate,
  recorderBlocks,
  SCRIPTED_TEXT,
  shownTitle,
  showList,
  sleep,
  storedEntries,
  storedEntry,
  takesOf,
  TRANSCRIBE_MS,
  until,
  waitFor,
  waitForToast,
  WAIT_MS,
} from "./entry-page-support.mjs";
import { launch, pidsWithEnv, writeLongAudio } from "./harness.mjs";
import { startModelServer } from "./model-server.mjs";
import { waitForInbox } from "./ready.mjs";

const SECOND_TITLE = "Shopping for the weekend";
const SECOND_NOTE = "Bread, apples and coffee beans.";

/** The processes of a run still alive, by program name (the driver that started it aside). */
function leftovers(root) {
  const names = [];
  for (const pid of pidsWithEnv("MARGLETS_E2E_RUN", root)) {
    try {
      const name = path.basename(fs.readlinkSync(`/proc/${pid}/exe`));
      if (name !== "WebKitWebDriver") names.push(name);
    } catch {
      // Gone meanwhile.
    }
  }
  return names.sort();
}

/** Runs of the named program that belong to this run. */
const running = (app, name) =>
  pidsWithEnv("MARGLETS_E2E_RUN", app.dirs.root).filter((pid) => {
    try {
      return path.basename(fs.readlinkSync(`/proc/${pid}/exe`)) === name;
    } catch {
      return false;
    }
  });

/** Quit from the app menu: the program ends and leaves no process of its run behind. */
async function quitFromMenu(app) {
  // The answer may never come: the page goes with the program.
  await app.invoke("test_activate_menu", { id: "quit" }).catch(() => {});
  // At once after the server's stop and a short grace for running work: never after the work.
  await waitFor(() => app.programPids().length === 0, "the program ended", 12_000);
  // WebKit's helpers and the bundled programs go within moments of the program.
  let left = [];
  await waitFor(
    () => (left = leftovers(app.dirs.root)).length === 0,
    "no process of the run left",
    10_000,
  ).catch(() => {});
  assert.deepEqual(left, [], "processes of the run left after quitting");
  // A conversion cut off by the quit goes with the program too.
  const temporary = fs.readdirSync(path.join(app.dirs.root, "tmp"));
  assert.deepEqual(
    temporary.filter((name) => name.startsWith("marglets-convert-")),
    [],
  );
  await app.close({ keepDirs: true });
}

const isDark = (app) => app.inPage(async () => document.documentElement.classList.contains("dark"));

/** The paragraphs of the note, as shown. */
const noteTexts = (app) =>
  app.inPage(async () =>
    [...document.querySelectorAll("[data-pane='note'] .ProseMirror p")].map((p) => p.textContent),
  );

/** The marglets panel: its tabs, the marglet shown, a failure's heading and text. */
const panel = (app) =>
  app.inPage(async () => {
    const failed = [...document.querySelectorAll("h2")].find(
      (h) => h.textContent === "Generation Failed",
    );
    return {
      tabs: [
        ...document.querySelectorAll("[role='tablist'][aria-label='Marglets'] [role='tab']"),
      ].map((tab) => tab.textContent),
      result: document.querySelector("[data-testid='marglet-result']")?.textContent ?? null,
      failure: failed ? failed.parentElement.querySelector("p")?.textContent : null,
    };
  });

/** The list's row of an entry, as shown. */
const row = (app, title) =>
  app.inPage(
    async (label) =>
      document.querySelector(`button[aria-label="${label}"]`)?.closest("li").textContent ?? null,
    `Open entry ${title}`,
  );

const storedMarglets = (app, id) =>
  app.inPage(
    async (id) => (await window.electronAPI.marglets.getByEntryId(id)).map((m) => m.status),
    id,
  );

/** Selects the note's first paragraph with a triple click and has it refined. */
async function refineFirstParagraph(app) {
  const first = await app.driver.findElement(css("[data-pane='note'] .ProseMirror p"));
  await app.driver.actions().move({ origin: first }).click().click().click().perform();
  await click(app, byTitle("Refine selection"));
}

/** Searches the list for `text`; answers the rows shown then, each with its title and text. */
async function search(app, text) {
  await showList(app);
  const box = await click(app, css("input[placeholder='Search...']"));
  await box.sendKeys(text);
  const shown = () =>
    app.inPage(async () =>
      [
        ...document.querySelectorAll(
          "[data-slot='entry-list-panel'] button[aria-label^='Open entry ']",
        ),
      ].map((row) => ({
        title: row.getAttribute("aria-label").slice("Open entry ".length),
        text: row.textContent,
      })),
    );
  // The query has left the debounce once the rows carry their snippets.
  return waitFor(async () => {
    const rows = await shown();
    return rows.length > 0 && rows.every((row) => row.text.includes(text)) ? rows : undefined;
  }, `results for "${text}"`).catch(async (error) => {
    const typed = await box.getAttribute("value");
    error.message += `; the box holds "${typed}", the list shows ${JSON.stringify(await shown())}`;
    throw error;
  });
}

describe("journeys", { timeout: 900_000 }, () => {
  let server;
  let app;
  let dirs;
  let answers;
  const state = {};

  /** The program on the journeys' folders (new ones the first time). */
  async function start() {
    app = await launch({
      dirs,
      env: (d) => {
        answers = path.join(d.root, "answers.jsonl");
        if (!fs.existsSync(answers)) fs.writeFileSync(answers, "");
        fs.mkdirSync(path.join(d.root, "tmp"), { recursive: true });
        return {
          ...server.env(),
          TMPDIR: path.join(d.root, "tmp"),
          MARGLETS_TEST_DIALOG_ANSWERS: answers,
          WEBKIT_DISABLE_COMPOSITING_MODE: "1",
        };
      },
    });
    dirs = app.dirs;
  }

  before(async () => {
    server = await startModelServer();
  });
  after(async () => {
    await app?.close();
    await server?.close();
  });

  test("first run to export", async () => {
    await start();
    // The onboarding: one click sets everything up from the model server.
    await app.driver.wait(until.elementLocated(css("[data-onboarding-screen='start']")), WAIT_MS);
    await click(app, buttonText("Set up Marglets"));
    await app.driver.wait(
      until.elementLocated(css("[data-onboarding-screen='telemetry']")),
      180_000,
    );
    await click(app, buttonText("Not now"));
    await waitForInbox(app);

    // A new entry, dictated into: three seconds with Ctrl+J, then the transcript in the block's place.
    const { id } = await newEntry(app);
    state.id = id;
    await focusNoteEnd(app);
    await ctrlJ(app);
    await waitFor(
      async () => (await recorderBlocks(app))[0]?.recorder === "recording",
      "recording",
    );
    await sleep(3_000);
    await ctrlJ(app);
    await waitFor(
      async () => {
        const blocks = await noteBlocks(app);
        return blocks[0] === SCRIPTED_TEXT && blocks.every((block) => typeof block === "string");
      },
      "the transcript where the recorder was",
      TRANSCRIBE_MS,
    );
    await click(app, buttonText("Transcript"));
    const takes = await app.driver.findElement(css("[data-pane='transcript']"));
    await waitFor(async () => /Take 1/.test(await takes.getText()), "the take listed");
    await click(app, buttonText("Note"));

    // "Refine selection" on the 26 characters of the transcript: the model's reply replaces them.
    await refineFirstParagraph(app);
    await waitFor(
      async () => (await noteTexts(app))[0] === TEST_MODEL_REPLY,
      "the passage refined",
      120_000,
    );

    // A marglet from a system template streams into the panel and ends "done".
    await pickTemplate(app, "Universal Summary");
    await waitFor(
      async () => (await panel(app)).result === TEST_MODEL_REPLY,
      "the marglet streamed into the panel",
      120_000,
    );
    await waitFor(
      async () => JSON.stringify(await storedMarglets(app, id)) === JSON.stringify(["done"]),
      "the marglet done",
      60_000,
    );
    assert.deepEqual((await panel(app)).tabs, ["Universal Summary"]);

    // A second entry, title and note typed by hand.
    const second = await newEntry(app);
    state.secondId = second.id;
    await click(app, byTitle("Click to edit"));
    await app.driver.wait(until.elementLocated(byLabel("Entry title")), WAIT_MS);
    await keys(app, SECOND_TITLE, Key.ENTER);
    await focusNoteEnd(app);
    await keys(app, SECOND_NOTE);
    await waitFor(
      async () => (await storedEntry(app, second.id)).polishedText === `<p>${SECOND_NOTE}</p>`,
      "the second note saved",
    );
    assert.equal(await shownTitle(app), SECOND_TITLE);

    // The first entry's title, as the model gave it (asked for once the transcript is in the note).
    state.title = await waitFor(async () => {
      const { title } = await storedEntry(app, id);
      return title !== "New Entry" && title;
    }, "the model's title");

    // Search finds the first entry by "world", with its snippet, and not the second.
    const found = await search(app, "world");
    assert.deepEqual(
      found.map((row) => row.title),
      [state.title],
    );
    assert.match(found[0].text, /world/);

    // Export as Markdown with the save dialog answered; the file holds the title and the refined note.
    await openEntry(app, state.title);
    const target = path.join(dirs.root, "exported.md");
    fs.appendFileSync(answers, `${JSON.stringify(target)}\n`);
    await openActions(app);
    await click(app, menuItem("Export as Markdown…"));
    await waitForToast(app, /Markdown exported\./);
    const written = fs.readFileSync(target, "utf8");
    assert.ok(written.includes(state.title), written);
    assert.ok(written.includes(TEST_MODEL_REPLY), written);

    // The dark theme, chosen in the settings.
    assert.equal((await app.invoke("test_activate_menu", { id: "open-settings" })).ok, true);
    await click(app, By.id("theme-mode-trigger"));
    await click(app, By.xpath("//*[@role='option'][normalize-space()='Dark']"));
    await waitFor(() => isDark(app), "the dark theme");
    // Written before the snapshot and the quit: the restart reads what was stored.
    await waitFor(
      async () =>
        (await app.inPage(async () => window.electronAPI.settings.get("theme_mode"))) === "dark",
      "the theme stored",
    );

    state.settings = await app.inPage(async () => window.electronAPI.settings.getAll());
    await quitFromMenu(app);
  });

  test("restart: everything is where it was, and a new refine starts the model server again", async () => {
    assert.ok(state.title, "the first journey ran");
    await start();
    await waitForInbox(app);
    // No onboarding: the inbox stays.
    await sleep(1_000);
    assert.deepEqual(
      await app.inPage(async () => ({
        hash: location.hash,
        onboarding: document.querySelector("[data-onboarding-screen]") !== null,
      })),
      { hash: "", onboarding: false },
    );

    await openEntry(app, state.title);
    await waitFor(
      async () => (await noteTexts(app))[0] === TEST_MODEL_REPLY,
      "the refined note shown",
    );
    await waitFor(
      async () => (await panel(app)).result === TEST_MODEL_REPLY,
      "the marglet shown",
    );
    assert.deepEqual((await panel(app)).tabs, ["Universal Summary"]);
    assert.deepEqual(await storedMarglets(app, state.id), ["done"]);
    const { files } = await takesOf(app, state.id);
    assert.equal(files.length, 1);
    await click(app, buttonText("Transcript"));
    const takes = await app.driver.findElement(css("[data-pane='transcript']"));
    await waitFor(async () => /Take 1/.test(await takes.getText()), "the take listed");
    await click(app, buttonText("Note"));

    assert.deepEqual(
      await app.inPage(async () => window.electronAPI.settings.getAll()),
      state.settings,
    );
    // The settings load after the page starts.
    await waitFor(() => isDark(app), "the dark theme kept");
    assert.deepEqual(
      (await search(app, "world")).map((row) => row.title),
      [state.title],
    );

    // The model server is started again for the next refine.
    assert.deepEqual(running(app, "llama-server"), []);
    await openEntry(app, state.title);
    await refineFirstParagraph(app);
    await waitFor(
      async () => running(app, "llama-server").length === 1,
      "llama-server started",
      60_000,
    );
    await waitFor(
      async () =>
        (await app.inPage(async () => window.electronAPI.localLlm.status())).status === "running",
      "the model server running",
      60_000,
    );
    await waitFor(
      async () => (await storedEntry(app, state.id)).polishedText.includes(TEST_MODEL_REPLY),
      "the refined note stored",
    );
    await quitFromMenu(app);
  });

  test("quit mid-work: nothing left running, and nothing shown as running after the restart", async () => {
    assert.ok(state.title, "the first journey ran");
    // Half an hour of audio: long enough to be mid-transcription at the quit.
    const audio = path.join(dirs.root, "long talk.mp3");
    writeLongAudio(audio);
    await start();
    await waitForInbox(app);
    const before = new Set((await storedEntries(app)).map((entry) => entry.id));

    fs.appendFileSync(answers, `${JSON.stringify([audio])}\n`);
    assert.equal((await app.invoke("test_activate_menu", { id: "import-audio" })).ok, true);
    await waitFor(
      () => running(app, "ffmpeg").length + running(app, "whisper-cli").length > 0,
      "the import converted or transcribed",
      30_000,
    );
    const imported = (await storedEntries(app)).find((entry) => !before.has(entry.id));
    assert.ok(imported, "the imported entry");

    // A marglet on the first entry, running while the model server starts.
    await openEntry(app, state.title);
    await pickTemplate(app, "Meeting Notes");
    await waitFor(
      async () => (await storedMarglets(app, state.id)).includes("loading"),
      "the marglet running",
    );
    assert.ok(
      running(app, "whisper-cli").length + running(app, "ffmpeg").length > 0,
      "still transcribing at the quit",
    );
    await quitFromMenu(app);

    // Started again: the import failed rather than transcribing for ever, the marglet was interrupted.
    await start();
    await waitForInbox(app);
    await showList(app);
    const { title: importedTitle } = await storedEntry(app, imported.id);
    const importedRow = await waitFor(() => row(app, importedTitle), "the imported entry's row");
    assert.match(importedRow, /Transcription failed/);
    assert.doesNotMatch(importedRow, /Transcribing/);
    assert.equal((await storedEntry(app, imported.id)).status, "error");
    await openEntry(app, state.title);
    await click(app, By.xpath("//*[@role='tab'][normalize-space()='Meeting Notes']"));
    await waitFor(
      async () => (await panel(app)).failure === "Generation was interrupted.",
      "the cut-off marglet reads interrupted",
    );
    assert.deepEqual((await storedMarglets(app, state.id)).sort(), ["done", "error"]);
    await app.close();
    app = undefined;
  });
});
