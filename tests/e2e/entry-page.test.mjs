// The entry page in the running program, driven by clicks and keys: title and tags, notes saved with
// their own entry, copy, automatic titles and refining through a model, trash and permanent deletion,
// and the takes pane with playback, take deletion and the Markdown export.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { repoRoot, withTimeout } from "./harness.mjs";
import {
  actionItems,
  By,
  buttonText,
  byLabel,
  byTitle,
  chord,
  click,
  css,
  dismissToasts,
  focusNoteEnd,
  Key,
  keys,
  menuItem,
  newEntry,
  openActions,
  openEntry,
  reloadPage,
  showList,
  shownTitle,
  sleep,
  startChatServer,
  storedEntries,
  storedEntry,
  takesOf,
  until,
  useChatServer,
  useLocalModel,
  waitFor,
  waitForToast,
  WAIT_MS,
} from "./entry-page-support.mjs";
import { TEST_MODEL_REPLY } from "./ai-setup.mjs";
import { launchReady } from "./ready.mjs";

/** buildMarkdownExport of the page's own code, bundled from the sources for the expected export. */
async function installExportBuilder(app) {
  const require = createRequire(path.join(repoRoot, "web", "package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    stdin: {
      contents: `import { buildMarkdownExport } from "./markdownExport";
window.__EXPORT_E2E__ = { buildMarkdownExport };`,
      resolveDir: path.join(repoRoot, "web", "src", "takes"),
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    write: false,
    logLevel: "silent",
    // The export action's toasts are not needed to build the document; they would pull in the app.
    plugins: [
      {
        name: "no-toasts",
        setup(build) {
          build.onResolve({ filter: /app\/toasts$/ }, () => ({
            path: "toasts",
            namespace: "stub",
          }));
          build.onLoad({ filter: /.*/, namespace: "stub" }, () => ({
            contents:
              "export const showErrorToast = () => {}; export const showSuccessToast = () => {};",
            loader: "js",
          }));
        },
      },
    ],
  });
  await withTimeout(
    app.driver.executeScript(result.outputFiles[0].text),
    20_000,
    "install the export builder",
  );
}

/** Spoken audio of about `seconds` as a WAV file. */
function speech(dir, name, text) {
  const file = path.join(dir, `${name}.wav`);
  execFileSync("espeak-ng", ["-s", "120", "-w", file, text]);
  return file;
}

/** An entry with takes made from files, each with its segments, stored as the transcription would. */
async function entryWithTakes(app, answers, title, takes) {
  // The files come from the import's file picker, as the user would pick them.
  fs.appendFileSync(
    answers,
    `${JSON.stringify(takes.map(({ file }) => file))}\n`,
  );
  return app.inPage(
    async (title, takes) => {
      const api = window.electronAPI;
      await api.files.selectAudioFiles();
      const entry = await api.entries.create({
        id: crypto.randomUUID(),
        title,
        tags: "[]",
        rawTextCache: "",
        polishedText: "<p>The note of the entry.</p>",
      });
      const fileIds = [];
      for (const { file, segments } of takes) {
        const imported = await api.audio.importFile(entry.id, file);
        if (!imported.success) throw new Error(imported.error);
        await api.audio.addSegments(imported.fileId, segments);
        fileIds.push(imported.fileId);
        // Takes are listed by creation time, which has a resolution of a millisecond.
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await api.audio.regenerateCache(entry.id);
      return { id: entry.id, fileIds };
    },
    title,
    takes,
  );
}

/** The highlighted segments' texts in the order they lit up, from now on. */
const watchHighlight = (app) =>
  app.inPage(async () => {
    const seen = (window.__HIGHLIGHTS__ = []);
    const note = () => {
      const lit = document.querySelector(
        "[data-pane='transcript'] li[data-highlighted]",
      );
      const text = lit
        ? lit.querySelector("button + button").textContent
        : null;
      if (seen.at(-1) !== text) seen.push(text);
    };
    window.__HIGHLIGHT_OBSERVER__?.disconnect();
    window.__HIGHLIGHT_OBSERVER__ = new MutationObserver(note);
    window.__HIGHLIGHT_OBSERVER__.observe(document.body, {
      subtree: true,
      attributes: true,
      attributeFilter: ["data-highlighted"],
      childList: true,
    });
    note();
  });
const highlights = (app) => app.inPage(async () => window.__HIGHLIGHTS__);

describe("the entry page", { timeout: 600_000 }, () => {
  let app;
  let answers;
  let chat;
  let audioDir;

  before(async () => {
    chat = await startChatServer(() => "Fake Title");
    app = await launchReady({
      env: (dirs) => {
        answers = path.join(dirs.root, "answers.jsonl");
        fs.writeFileSync(answers, "");
        return {
          MARGLETS_TEST_DIALOG_ANSWERS: answers,
          MARGLETS_TEST_DIALOG_LOG: path.join(dirs.root, "dialogs.jsonl"),
          WEBKIT_DISABLE_COMPOSITING_MODE: "1",
        };
      },
    });
    audioDir = path.join(app.dirs.root, "audio");
    fs.mkdirSync(audioDir);
    await installExportBuilder(app);
  });
  after(async () => {
    await app?.close();
    await chat?.close();
  });

  test("title: Enter keeps the typed title, Escape the old one, a blank one reads Untitled", async () => {
    const { id } = await newEntry(app);
    const edit = async (...typed) => {
      await click(app, byTitle("Click to edit"));
      const input = await app.driver.wait(
        until.elementLocated(byLabel("Entry title")),
        WAIT_MS,
      );
      await app.driver.wait(
        async () =>
          (await app.driver
            .switchTo()
            .activeElement()
            .getAttribute("aria-label")) === "Entry title",
        WAIT_MS,
      );
      // The whole title is selected: typing replaces it.
      await keys(app, ...typed);
      return input;
    };
    const cases = [
      [["Planning call", Key.ENTER], "Planning call"],
      [["Something else", Key.ESCAPE], "Planning call"],
      [[Key.BACK_SPACE, Key.ENTER], "Untitled"],
      [["  Spaced  ", Key.ENTER], "Spaced"],
    ];
    for (const [typed, expected] of cases) {
      await edit(...typed);
      await waitFor(
        async () => (await shownTitle(app)) === expected,
        `the title ${expected}`,
      );
      await waitFor(
        async () => (await storedEntry(app, id)).title === expected,
        `stored title ${expected}`,
      );
    }
  });

  test("tags: one a case away adds nothing, another entry's spelling wins, past four they fold", async () => {
    await app.inPage(async () => {
      await window.electronAPI.entries.create({
        id: crypto.randomUUID(),
        title: "Other entry",
        tags: JSON.stringify(["Urgent"]),
        rawTextCache: "",
        polishedText: "",
      });
    });
    await reloadPage(app);
    const { id } = await newEntry(app);
    const tags = async () => JSON.parse((await storedEntry(app, id)).tags);
    const search = css("input[placeholder='Search or create tag…']");
    /** Types into the picker, then clicks the item reading `choice`, or presses Enter when none is given. */
    const addTag = async (text, choice) => {
      await click(app, buttonText("Add tag"));
      const input = await app.driver.wait(
        until.elementLocated(search),
        WAIT_MS,
      );
      await app.driver.wait(
        async () =>
          (await app.driver.switchTo().activeElement().getId()) ===
          (await input.getId()),
        WAIT_MS,
      );
      await keys(app, text);
      if (choice) {
        await click(
          app,
          By.xpath(`//*[@cmdk-item][normalize-space(.)="${choice}"]`),
        );
      } else {
        await keys(app, Key.ENTER);
        await sleep(300);
        // Nothing to choose: the picker stays until it is closed.
        assert.equal((await app.driver.findElements(search)).length, 1);
        await keys(app, Key.ESCAPE);
      }
      await app.driver.wait(
        async () => (await app.driver.findElements(search)).length === 0,
        WAIT_MS,
      );
    };

    await addTag("Work", "Create tag: Work");
    await waitFor(async () => (await tags()).join() === "Work", "Work");
    await addTag("work");
    await addTag("urgent", "Urgent");
    await waitFor(
      async () => (await tags()).join() === "Work,Urgent",
      "Urgent",
    );
    for (const tag of ["three", "four", "five", "six"])
      await addTag(tag, `Create tag: ${tag}`);
    await waitFor(async () => (await tags()).length === 6, "six tags");
    assert.deepEqual(await tags(), [
      "Work",
      "Urgent",
      "three",
      "four",
      "five",
      "six",
    ]);

    // Stored first, then drawn: the chips are waited for.
    await waitFor(async () => {
      const chips = await app.inPage(async () =>
        [...document.querySelectorAll("[data-slot='tag-chip']")].map(
          (chip) => chip.textContent,
        ),
      );
      assert.deepEqual(chips, ["Work", "Urgent", "three"]);
      return true;
    }, "three chips and the rest folded");
    await click(app, buttonText("+3 more"));
    const all = await waitFor(
      async () =>
        app.inPage(async () => {
          const popover = [
            ...document.querySelectorAll("[data-radix-popper-content-wrapper]"),
          ].find((node) => node.textContent.includes("All tags"));
          return popover
            ? [...popover.querySelectorAll("[data-slot='tag-chip']")].map(
                (chip) => chip.textContent,
              )
            : undefined;
        }),
      "the popover with every tag",
    );
    assert.deepEqual(all, ["Work", "Urgent", "three", "four", "five", "six"]);
    await click(app, byLabel("Remove tag four"));
    await waitFor(
      async () => !(await tags()).includes("four"),
      "four removed",
    );
    await keys(app, Key.ESCAPE);
  });

  test("a note typed in one entry is saved with it when another is opened 300 ms later", async () => {
    const first = await newEntry(app);
    await app.inPage(
      async (id) => window.electronAPI.entries.update(id, { title: "Entry A" }),
      first.id,
    );
    const second = await newEntry(app);
    await app.inPage(
      async (id) => window.electronAPI.entries.update(id, { title: "Entry B" }),
      second.id,
    );
    await reloadPage(app);
    await openEntry(app, "Entry A");
    await showList(app);
    const before = await storedEntry(app, second.id);
    await focusNoteEnd(app);
    await keys(app, "Typed in A");
    await sleep(300);
    await click(app, css(`button[aria-label="Open entry Entry B"]`));
    await waitFor(
      async () => (await shownTitle(app)) === "Entry B",
      "B shown",
    );
    assert.equal(
      (await storedEntry(app, first.id)).polishedText,
      "<p>Typed in A</p>",
    );
    await sleep(1_500);
    const after = await storedEntry(app, second.id);
    assert.equal(after.polishedText, before.polishedText);
    assert.equal(after.updatedAt, before.updatedAt);
    // Back in A, the note is the one typed.
    await click(app, css(`button[aria-label="Open entry Entry A"]`));
    await waitFor(
      async () =>
        (await app.driver
          .findElement(css("[data-pane='note'] .ProseMirror"))
          .getText()) === "Typed in A",
      "A's note",
    );
  });

  test("the actions menu: what it enables follows the visible text; Copy note tells the note was copied", async () => {
    await newEntry(app);
    await openActions(app);
    assert.deepEqual(await actionItems(app), [
      ["Record", true],
      ["Copy note", false],
      ["Copy transcript", false],
      ["Export as Markdown…", false],
      ["Send to trash", true],
    ]);
    await keys(app, Key.ESCAPE);
    // The menu hands the focus back to its button once it has gone: keys typed in the note before
    // that would go to the button.
    await app.driver.wait(
      async () =>
        (await app.driver.findElements(css("[role='menu']"))).length === 0,
      WAIT_MS,
    );
    await focusNoteEnd(app);
    await keys(app, "Something to copy");
    await openActions(app);
    // The open menu follows the note as the typed text reaches it.
    await waitFor(async () => {
      assert.deepEqual((await actionItems(app)).slice(1, 4), [
        ["Copy note", true],
        ["Copy transcript", false],
        ["Export as Markdown…", true],
      ]);
      return true;
    }, "the menu enabling what the text allows");
    await click(app, menuItem("Copy note"));
    const toast = await waitForToast(app, /Note copied\./);
    assert.match(toast, /The current note is ready to paste\./);
  });

  test("a new entry with one word gets the model's title, asked once", async () => {
    await useChatServer(app, chat, ["polisher"]);
    try {
      chat.requests.length = 0;
      const { id } = await newEntry(app);
      await focusNoteEnd(app);
      await keys(app, "Budget");
      await waitFor(
        async () => (await shownTitle(app)) === "Fake Title",
        "the model's title",
        20_000,
      );
      await keys(app, " and more words for the note");
      await sleep(2_500);
      // The note of the test before is saved a second after its typing and may be titled only now,
      // from this server: the requests for this note are counted.
      const asked = chat.requests.filter((request) =>
        /Budget/.test(JSON.stringify(request.messages)),
      );
      assert.equal(asked.length, 1, JSON.stringify(chat.requests));
      assert.equal((await storedEntry(app, id)).title, "Fake Title");
    } finally {
      await useLocalModel(app, ["polisher"]);
    }
  });

  test('"Refine selection" replaces a passage of twelve characters with the model\'s reply', async () => {
    const { id } = await newEntry(app);
    await focusNoteEnd(app);
    await keys(app, "twelve chars", Key.ENTER, "The rest stays.");
    const first = await app.driver.findElement(
      css("[data-pane='note'] .ProseMirror p"),
    );
    await app.driver
      .actions()
      .move({ origin: first })
      .click()
      .click()
      .click()
      .perform();
    await click(app, byTitle("Refine selection"));
    await waitFor(
      async () => {
        const texts = await app.inPage(async () =>
          [
            ...document.querySelectorAll("[data-pane='note'] .ProseMirror p"),
          ].map((p) => p.textContent),
        );
        return (
          JSON.stringify(texts) ===
          JSON.stringify([TEST_MODEL_REPLY, "The rest stays."])
        );
      },
      "the passage refined",
      120_000,
    );
    await waitFor(
      async () =>
        (await storedEntry(app, id)).polishedText.includes(TEST_MODEL_REPLY),
      "stored",
    );
  });

  test("trash, restore and delete permanently", async () => {
    const { id } = await newEntry(app);
    await app.inPage(
      async (id) => window.electronAPI.entries.update(id, { title: "Doomed" }),
      id,
    );
    await reloadPage(app);
    await openEntry(app, "Doomed");
    await openActions(app);
    await click(app, menuItem("Send to trash"));
    await waitFor(
      async () => (await storedEntry(app, id)).status === "deleted",
      "in the trash",
    );
    // The trash lists it; its menu offers restoring and deleting for good.
    await showList(app);
    await click(app, buttonText("Inbox"));
    await click(app, menuItem("Trash"));
    await click(app, css(`button[aria-label="Open entry Doomed"]`));
    await waitFor(
      async () => (await shownTitle(app)) === "Doomed",
      "Doomed shown",
    );
    await openActions(app);
    assert.deepEqual((await actionItems(app)).map(([text]) => text).slice(4), [
      "Restore from trash",
      "Delete permanently",
    ]);
    await click(app, menuItem("Restore from trash"));
    await waitFor(
      async () => (await storedEntry(app, id)).status === "done",
      "restored",
    );
    await openActions(app);
    await click(app, menuItem("Send to trash"));
    await waitFor(
      async () => (await storedEntry(app, id)).status === "deleted",
      "in the trash again",
    );
    await click(app, css(`button[aria-label="Open entry Doomed"]`));
    await waitFor(
      async () => (await shownTitle(app)) === "Doomed",
      "Doomed shown",
    );
    await openActions(app);
    await click(app, menuItem("Delete permanently"));
    const dialog = await app.driver.wait(
      until.elementLocated(css("[role='alertdialog']")),
      WAIT_MS,
    );
    assert.match(await dialog.getText(), /Delete permanently\?/);
    assert.match(
      await dialog.getText(),
      /"Doomed" will be permanently removed from this device, including its transcript segments and audio files\. This action cannot be undone\./,
    );
    await click(app, buttonText("Delete"));
    await waitFor(
      async () => (await storedEntries(app)).every((entry) => entry.id !== id),
      "deleted for good",
    );
    assert.equal(
      fs.existsSync(path.join(app.env.MARGLETS_USER_DATA_DIR, "entries", id)),
      false,
    );
    await click(app, buttonText("Trash"));
    await click(app, menuItem("Inbox"));
  });

  describe("takes and export", () => {
    let entry;
    before(async () => {
      const first = speech(
        audioDir,
        "first",
        "one two three four five six seven eight nine ten eleven twelve",
      );
      const second = speech(audioDir, "second", "the second take is short");
      entry = await entryWithTakes(app, answers, "Takes", [
        {
          file: first,
          segments: [
            { start: 0, end: 1, text: "first part" },
            { start: 1, end: 2, text: "second part" },
            { start: 2, end: 60, text: "third part" },
          ],
        },
        { file: second, segments: [{ start: 0, end: 30, text: "other take" }] },
      ]);
      await reloadPage(app);
      await installExportBuilder(app);
      await openEntry(app, "Takes");
      await click(app, buttonText("Transcript"));
      await app.driver.wait(
        until.elementLocated(css("section[aria-label='Take 2']")),
        WAIT_MS,
      );
    });

    test("a segment plays from its start; pause then play starts at 0:00; the Note view stops playback", async () => {
      await watchHighlight(app);
      await click(app, byLabel("Seek to 00:01: second part"));
      await waitFor(
        async () => (await highlights(app)).includes("third part"),
        "playing on into the third part",
        20_000,
      ).catch(async (error) => {
        error.message += ` ${JSON.stringify(await highlights(app))}`;
        throw error;
      });
      const seen = (await highlights(app)).filter((text) => text !== null);
      assert.deepEqual(seen.slice(0, 2), ["second part", "third part"]);

      await click(app, byTitle("Pause"));
      await app.driver.wait(
        until.elementLocated(byTitle("Play Take 1")),
        WAIT_MS,
      );
      await watchHighlight(app);
      await click(app, byTitle("Play Take 1"));
      await waitFor(
        async () => (await highlights(app)).includes("second part"),
        "playing from the start",
        20_000,
      );
      assert.equal(
        (await highlights(app)).filter((text) => text !== null)[0],
        "first part",
      );

      await click(app, buttonText("Note"));
      await click(app, buttonText("Transcript"));
      await sleep(500);
      assert.equal(
        await app.inPage(
          async () =>
            document.querySelectorAll(
              "[data-pane='transcript'] li[data-highlighted]",
            ).length,
        ),
        0,
      );
      assert.equal((await app.driver.findElements(byTitle("Pause"))).length, 0);
    });

    test("deleting the playing take stops it and removes file, row and segments; the export agrees", async () => {
      const [doomed] = (await takesOf(app, entry.id)).files;
      const doomedFile = path.join(app.env.MARGLETS_USER_DATA_DIR, doomed.path);
      assert.ok(fs.existsSync(doomedFile));
      await click(app, byTitle("Play Take 1"));
      await app.driver.wait(until.elementLocated(byTitle("Pause")), WAIT_MS);
      const header = await app.driver.findElement(
        css("section[aria-label='Take 1'] > div"),
      );
      await app.driver.actions().move({ origin: header }).perform();
      await click(app, byTitle("Delete Take 1"));
      const dialog = await app.driver.wait(
        until.elementLocated(css("[role='alertdialog']")),
        WAIT_MS,
      );
      assert.match(await dialog.getText(), /Delete Take 1\?/);
      await click(app, buttonText("Delete take"));
      await waitFor(
        async () =>
          (await app.driver.findElements(css("section[aria-label='Take 2']")))
            .length === 0,
        "one take left",
      );
      await waitFor(
        async () => (await app.driver.findElements(byTitle("Pause"))).length === 0,
        "playback stopped",
      );
      const { files, segments } = await takesOf(app, entry.id);
      assert.deepEqual(
        files.map((file) => file.id),
        [entry.fileIds[1]],
      );
      assert.deepEqual(
        segments.map((segment) => segment.text),
        ["other take"],
      );
      assert.equal(fs.existsSync(doomedFile), false);

      // The export: the save dialog's answer is a path; a cancelled one writes nothing.
      const target = path.join(app.dirs.root, "exported.md");
      fs.appendFileSync(answers, `${JSON.stringify(target)}\n`);
      await openActions(app);
      await click(app, menuItem("Export as Markdown…"));
      await waitForToast(app, /Markdown exported\./);
      const written = fs.readFileSync(target, "utf8");
      const expected = await app.inPage(
        async (id) =>
          window.__EXPORT_E2E__.buildMarkdownExport(
            await window.electronAPI.entries.getById(id),
          ),
        entry.id,
      );
      assert.equal(written, expected);
      assert.match(written, /^# Takes\n/);
      assert.match(written, /## Transcript\n\n.*other take/);
      assert.doesNotMatch(written, /first part|second part|third part/);

      await dismissToasts(app);
      fs.rmSync(target);
      fs.appendFileSync(answers, "null\n");
      await openActions(app);
      await click(app, menuItem("Export as Markdown…"));
      await waitFor(
        () => fs.readFileSync(answers, "utf8") === "",
        "the save dialog answered",
      );
      // Nothing may be written after the cancel: the pause is the check.
      await sleep(1_000);
      assert.equal(fs.existsSync(target), false);
    });
  });
});
