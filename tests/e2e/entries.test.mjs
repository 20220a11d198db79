// The entry list, the entries context, the recorder and the dictation in the real program: the
// components are mounted by a test host (entries-host) over the page's own layer and database, and
// WebKit's mock capture device is the microphone.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { installEntriesHost } from "./entries-host.mjs";
import {
  buttonText,
  byLabel,
  click,
  menuItem,
  waitFor,
  wavInfo,
} from "./entry-page-support.mjs";
import { launch } from "./harness.mjs";

const WAIT_MS = 10_000;

/** The rows' accessible names and pressed states, top to bottom. */
async function rows(app) {
  return app.inPage(async () =>
    [
      ...document.querySelectorAll(
        '#entries-host button[aria-label^="Open entry "]',
      ),
    ].map((b) => [
      b.getAttribute("aria-label").slice("Open entry ".length),
      b.getAttribute("aria-pressed") === "true",
    ]),
  );
}

/**
 * Waits for exactly these rows. `anyOrder` compares the titles only, for entries made within one
 * second: they share a creation time, so neither their order nor the first one selected is fixed.
 */
async function waitForRows(app, expected, what, { anyOrder = false } = {}) {
  const arrange = (list) =>
    anyOrder ? list.map(([title]) => title).sort() : list;
  await waitFor(
    async () => {
      assert.deepEqual(arrange(await rows(app)), arrange(expected));
      return true;
    },
    what,
    WAIT_MS,
  );
}

/** Opens a menu and chooses an item; a trigger pressed while the last menu was still closing is pressed again. */
async function chooseFromMenu(app, trigger, item) {
  for (let attempt = 1; ; attempt += 1) {
    await click(app, trigger);
    const found = await app.driver
      .wait(until.elementLocated(menuItem(item)), 3_000)
      .then(() => true)
      .catch(() => false);
    if (found) break;
    if (attempt === 3) throw new Error(`the menu with "${item}" did not open`);
  }
  await click(app, menuItem(item));
  await app.driver.wait(
    async () =>
      (await app.driver.findElements(By.css('[role="menu"]'))).length === 0,
    WAIT_MS,
  );
}

async function chooseFilter(app, current, next) {
  await chooseFromMenu(app, buttonText(current), next);
  await app.driver.wait(until.elementLocated(buttonText(next)), WAIT_MS);
}

/** The page's entries, read through the layer (what the database holds). */
function storedEntries(app) {
  return app.inPage(async () =>
    (await window.electronAPI.entries.getAll()).map((e) => ({
      id: e.id,
      title: e.title,
      status: e.status,
      isFavorite: e.isFavorite,
    })),
  );
}

function context(app, method, ...args) {
  return app.inPage(
    async (method, args) => {
      await window.__ENTRIES_HOST__.state.entries[method](...args);
    },
    method,
    args,
  );
}

describe("entries and capture in the program", { timeout: 240_000 }, () => {
  let app;
  let tmp;
  before(async () => {
    app = await launch({
      // The program's own temporary folder, so the test sees exactly the files it makes.
      env: (dirs) => {
        tmp = path.join(dirs.root, "tmp");
        fs.mkdirSync(tmp);
        return { TMPDIR: tmp };
      },
    });
    // An empty data folder leads the app to its onboarding; until then its own (hidden) sidebar has
    // the same buttons as the host's and would be found in their place.
    await waitFor(
      async () => app.inPage(async () => location.hash === "#/onboarding"),
      "the onboarding",
    );
    await installEntriesHost(app);
  });
  after(async () => {
    await app?.close();
  });

  test("an empty data folder: default entry, new entry, favourite, delete, empty trash", async () => {
    await app.inPage(() => window.__ENTRIES_HOST__.mountSidebar());
    await waitForRows(app, [["New Entry", true]], "one selected default entry");
    assert.equal((await storedEntries(app)).length, 1);

    // The rail's labels show as tooltips at once, although the sidebar is open.
    const templates = await app.driver.findElement(byLabel("Templates"));
    await app.driver.actions().move({ origin: templates }).perform();
    await app.driver.wait(
      async () =>
        (await app.inPage(
          async () => document.querySelector('[role="tooltip"]')?.textContent,
        )) === "Templates",
      WAIT_MS,
    );
    await app.driver.actions().move({ x: 600, y: 300 }).perform();

    await chooseFilter(app, "Inbox", "Trash");
    const empty = await app.driver.findElement(buttonText("Empty trash"));
    assert.equal(await empty.isEnabled(), false);
    await app.driver.findElement(
      By.xpath('//*[normalize-space(.)="Trash is empty"]'),
    );
    await chooseFilter(app, "Trash", "Inbox");

    // Titles a user would type on the entry page, so the rows can be told apart.
    const [first] = await storedEntries(app);
    await context(app, "updateEntry", first.id, { title: "First" });
    await chooseFromMenu(app, byLabel("Create entry options"), "New Entry");
    await waitForRows(
      app,
      [
        ["New Entry", true],
        ["First", false],
      ],
      "the new entry on top, selected",
    );
    const second = (await storedEntries(app)).find(
      (e) => e.title === "New Entry",
    );
    await context(app, "updateEntry", second.id, { title: "Second" });
    await chooseFromMenu(app, byLabel("Create entry options"), "New Entry");
    await waitForRows(
      app,
      [
        ["New Entry", true],
        ["Second", false],
        ["First", false],
      ],
      "third entry",
    );
    const third = (await storedEntries(app)).find(
      (e) => e.title === "New Entry",
    );
    await context(app, "updateEntry", third.id, { title: "Third" });

    await click(app, byLabel("Add First to favorites"));
    await app.driver.wait(
      until.elementLocated(byLabel("Remove First from favorites")),
      WAIT_MS,
    );
    await waitForRows(
      app,
      [
        ["Third", true],
        ["Second", false],
        ["First", false],
      ],
      "star keeps selection",
    );
    assert.equal(
      (await storedEntries(app)).find((e) => e.title === "First").isFavorite,
      true,
    );

    // Deleting the selected entry selects the next live one in list order.
    await context(app, "deleteEntry", third.id);
    await waitForRows(
      app,
      [
        ["Second", true],
        ["First", false],
      ],
      "next live entry selected",
    );
    await context(app, "deleteEntry", second.id);
    await waitForRows(app, [["First", true]], "last live entry selected");

    const folders = [second.id, third.id].map((id) =>
      path.join(app.env.MARGLETS_USER_DATA_DIR, "entries", id),
    );
    for (const folder of folders) {
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, "chunk_1_abcdef12.wav"), "x");
    }
    await chooseFilter(app, "Inbox", "Trash");
    await waitForRows(
      app,
      [
        ["Third", false],
        ["Second", false],
      ],
      "the trash",
    );
    await click(app, buttonText("Empty trash (2)"));
    const dialog = await app.driver.wait(
      until.elementLocated(By.css('[role="alertdialog"]')),
      WAIT_MS,
    );
    await app.driver.wait(until.elementIsVisible(dialog), WAIT_MS);
    assert.match(await dialog.getText(), /Empty trash\?/);
    assert.match(
      await dialog.getText(),
      /This will permanently remove 2 entries from this device, including all transcript segments and audio files\. This action cannot be undone\./,
    );
    await click(app, buttonText("Delete"));
    await app.driver.wait(until.stalenessOf(dialog), WAIT_MS);
    await waitForRows(app, [], "the trash emptied");
    await app.driver.findElement(
      By.xpath('//*[normalize-space(.)="Trash is empty"]'),
    );
    assert.deepEqual(
      (await storedEntries(app)).map((e) => e.title),
      ["First"],
    );
    for (const folder of folders)
      assert.equal(fs.existsSync(folder), false, folder);
  });

  test("seeded entries: the tag filter narrows and intersects; one search finds a transcript word", async () => {
    await app.inPage(async () => {
      const host = window.__ENTRIES_HOST__;
      host.unmount();
      const seed = [
        [
          "Team sync",
          '["work","planning"]',
          "we talked about the roadmap and the zephyrine launch",
        ],
        ["Budget review", '["Work","finance"]', "numbers for the next quarter"],
        ["Garden", '["home"]', "tomatoes and beans"],
        ["Roadmap draft", '["Work","planning"]', "milestones"],
      ];
      for (const [title, tags, text] of seed) {
        // Creation times count whole seconds: the entry with "work" is older, so "Work" is met first.
        if (title === "Budget review")
          await new Promise((r) => setTimeout(r, 1100));
        await window.electronAPI.entries.create({
          id: crypto.randomUUID(),
          title,
          tags,
          rawTextCache: text,
          polishedText: "",
        });
      }
      await host.mountSidebar();
    });
    const all = [
      ["Roadmap draft", false],
      ["Garden", false],
      ["Team sync", false],
      ["Budget review", false],
      ["First", true],
    ];
    await waitForRows(app, all, "the seeded list", { anyOrder: true });

    await click(app, byLabel("Filter by tags"));
    const input = await app.driver.wait(
      until.elementLocated(By.css('input[placeholder="Filter by tag…"]')),
      WAIT_MS,
    );
    await input.sendKeys("plan");
    const options = async () =>
      app.inPage(async () =>
        [...document.querySelectorAll("[cmdk-item]")].map(
          (el) => el.textContent,
        ),
      );
    await app.driver.wait(async () => (await options()).length === 1, WAIT_MS);
    assert.deepEqual(await options(), ["planning2"]);
    await input.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await app.driver.wait(async () => (await options()).length === 4, WAIT_MS);
    // "Work" and "work" are one tag, shown as first met.
    assert.deepEqual(await options(), [
      "Work3",
      "planning2",
      "finance1",
      "home1",
    ]);
    await click(
      app,
      By.xpath('//*[@cmdk-item][starts-with(normalize-space(.), "Work")]'),
    );
    await waitForRows(
      app,
      [
        ["Roadmap draft", false],
        ["Team sync", false],
        ["Budget review", false],
      ],
      "one tag",
      { anyOrder: true },
    );
    await click(
      app,
      By.xpath('//*[@cmdk-item][starts-with(normalize-space(.), "planning")]'),
    );
    await waitForRows(
      app,
      [
        ["Roadmap draft", false],
        ["Team sync", false],
      ],
      "two tags",
      {
        anyOrder: true,
      },
    );
    await click(app, buttonText("Clear filters"));
    await waitForRows(app, all, "filters cleared", { anyOrder: true });
    // The popover gives the focus back to its trigger once it has gone: a key typed before that
    // would land on the trigger.
    await app.driver.wait(until.stalenessOf(input), WAIT_MS);

    await app.inPage(() => {
      const entries = window.electronAPI.entries;
      const search = entries.search;
      window.__searches = [];
      entries.search = (query) => {
        window.__searches.push(query);
        return search(query);
      };
    });
    const box = await app.driver.findElement(
      By.css('input[placeholder="Search..."]'),
    );
    // When each key reached the box: a busy machine may type slower than the search's pause.
    await app.driver.executeScript(
      `window.__typed = [];
       arguments[0].addEventListener("input", (e) =>
         window.__typed.push([performance.now(), e.target.value]));`,
      box,
    );
    for (const key of "zephyr") await box.sendKeys(key);
    const started = Date.now();
    await waitForRows(app, [["Team sync", false]], "the transcript hit").catch(
      async (error) => {
        error.message += `; typed and searched: ${JSON.stringify(
          await app.inPage(async () => [window.__typed, window.__searches]),
        )}`;
        throw error;
      },
    );
    // The row's own text (WebKit's WebDriver text leaves out clamped and cut lines).
    const rowText = () =>
      app.inPage(
        async () =>
          document
            .querySelector('[aria-label="Open entry Team sync"]')
            .closest("li").innerText,
      );
    await app.driver.wait(async () => /zephyrine/.test(await rowText()), 2_000);
    assert.ok(Date.now() - started < 2_000);
    // One search once the typing pauses for 250 ms, for the text as it then stands: none for a key
    // followed by the next one sooner (on a quick machine, that is every key but the last).
    await waitFor(
      async () =>
        (await app.inPage(async () => window.__searches.at(-1))) === "zephyr",
      "the search for the whole word",
    );
    const { typed, searches } = await app.inPage(async () => ({
      typed: window.__typed,
      searches: window.__searches,
    }));
    const paused = typed
      .filter(([at], i) => i === typed.length - 1 || typed[i + 1][0] - at >= 250)
      .map(([, value]) => value);
    assert.equal(new Set(searches).size, searches.length, JSON.stringify(searches));
    assert.ok(
      searches.every((query) => paused.includes(query)),
      JSON.stringify({ searches, typed }),
    );
  });

  test("an entry left transcribing by a run that ended with the program shows as failed when the list loads", async () => {
    await app.inPage(async () => {
      const host = window.__ENTRIES_HOST__;
      host.unmount();
      await window.electronAPI.entries.create({
        id: crypto.randomUUID(),
        title: "Cut off",
        tags: "[]",
        status: "processing",
        rawTextCache: "",
        polishedText: "",
      });
      await host.mountSidebar();
    });
    const row = By.css('[aria-label="Open entry Cut off"]');
    await app.driver.wait(until.elementLocated(row), WAIT_MS);
    await app.driver.wait(
      async () =>
        /Transcription failed/.test(
          await app.inPage(
            async () =>
              document
                .querySelector('[aria-label="Open entry Cut off"]')
                .closest("li").innerText,
          ),
        ),
      WAIT_MS,
    );
    const stored = (await storedEntries(app)).find(
      (e) => e.title === "Cut off",
    );
    assert.equal(stored.status, "error");
  });

  test("dictation records from the mock microphone into the entry as a 16 kHz WAV take", async () => {
    const entryId = (await storedEntries(app)).find(
      (e) => e.title === "Garden",
    ).id;
    const result = await app.inPageFor(
      60_000,
      async (entryId) => {
        const host = window.__ENTRIES_HOST__;
        host.unmount();
        const runs = [];
        const listeners = new Set();
        window.electronAPI.transcription = {
          run: async (...args) => {
            runs.push(args);
          },
          onProgress: (listener) => listeners.add(listener),
          offProgress: (listener) => listeners.delete(listener),
        };
        host.mountCapture();
        for (let i = 0; i < 100 && !host.state.dictation; i += 1)
          await new Promise((r) => setTimeout(r, 20));
        const started = await host.state.dictation.startDictation();
        await new Promise((r) => setTimeout(r, 2000));
        await host.state.dictation.stopDictation(entryId);
        for (const listener of listeners) {
          listener(
            { channel: "transcription:progress" },
            {
              type: "success",
              entryId,
              result: { text: " hello world", segments: [] },
            },
          );
        }
        const rows = await window.electronAPI.audio.getFilesForEntry(entryId);
        return {
          started,
          runs,
          rows,
          results: host.state.dictationResults,
          errors: host.state.dictationErrors,
          listeners: listeners.size,
        };
      },
      entryId,
    );
    assert.equal(result.started, true);
    assert.deepEqual(result.errors, []);
    assert.equal(result.rows.length, 1);
    const [row] = result.rows;
    assert.equal(result.runs.length, 1);
    const [filePath, runEntry, options] = result.runs[0];
    assert.equal(runEntry, entryId);
    assert.deepEqual(options, { fileId: row.id, persist: true });
    assert.equal(path.basename(filePath), path.basename(row.path));
    assert.equal(
      filePath,
      path.join(
        app.env.MARGLETS_USER_DATA_DIR,
        "entries",
        entryId,
        path.basename(row.path),
      ),
    );
    const wav = wavInfo(filePath);
    assert.deepEqual(
      { ...wav, seconds: undefined },
      { riff: "RIFF", channels: 1, rate: 16000, bits: 16, seconds: undefined },
    );
    assert.ok(Math.abs(wav.seconds - 2) <= 0.3, `take of ${wav.seconds} s`);
    assert.ok(
      Math.abs(row.durationSec - wav.seconds) < 0.01,
      `row says ${row.durationSec} s`,
    );
    assert.deepEqual(result.results, [{ text: " hello world", filePath }]);
    assert.equal(result.listeners, 0);
    assert.deepEqual(
      fs.readdirSync(tmp).filter((f) => f.startsWith("marglets-recording-")),
      [],
    );
  });

  test("the recorder: levels while recording, one 0 while paused, discard and stop without start", async () => {
    const before = fs.readdirSync(
      path.join(app.env.MARGLETS_USER_DATA_DIR, "entries"),
      { recursive: true },
    ).length;
    const result = await app.inPageFor(60_000, async () => {
      const host = window.__ENTRIES_HOST__;
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      const levels = [];
      window.addEventListener("marglets:recording-level", (e) =>
        levels.push(e.detail.level),
      );
      const out = {};
      out.stopWithoutStart = await host.state.recorder.stopRecording();
      out.errorAfterIdleStop = host.state.recorder.error;
      await host.state.recorder.startRecording();
      await wait(800);
      out.recording = levels.splice(0);
      host.state.recorder.pauseRecording();
      await wait(100);
      const pausedAt = host.state.recorder.duration;
      await wait(1000);
      out.paused = levels.splice(0);
      out.pausedDuration = [
        pausedAt,
        host.state.recorder.duration,
        host.state.recorder.isPaused,
      ];
      host.state.recorder.resumeRecording();
      await wait(500);
      out.resumed = levels.splice(0).length;
      out.discarded = await host.state.recorder.stopRecording({
        discard: true,
      });
      await wait(100);
      out.afterStop = levels.splice(0);
      out.isRecording = host.state.recorder.isRecording;
      // A dictation cancelled while recording leaves nothing behind either.
      await host.state.dictation.startDictation();
      await wait(300);
      await host.state.dictation.cancelDictation();
      out.resample = await host.resampleProbe(48_001);
      host.unmount();
      return out;
    });
    assert.equal(result.stopWithoutStart, null);
    assert.equal(result.errorAfterIdleStop, null);
    assert.ok(
      result.recording.length > 5,
      `${result.recording.length} level events`,
    );
    assert.ok(
      result.recording.some((level) => level > 0),
      "some level above 0",
    );
    assert.ok(result.recording.every((level) => level >= 0 && level <= 1));
    assert.deepEqual(result.paused, [0]);
    assert.equal(result.pausedDuration[0], result.pausedDuration[1]);
    assert.equal(result.pausedDuration[2], true);
    assert.ok(result.resumed > 0, "levels again after resume");
    assert.equal(result.discarded, null);
    assert.deepEqual(result.afterStop, [0]);
    assert.equal(result.isRecording, false);
    assert.deepEqual(result.resample, { length: 16_001 });
    const afterCount = fs.readdirSync(
      path.join(app.env.MARGLETS_USER_DATA_DIR, "entries"),
      { recursive: true },
    ).length;
    assert.equal(afterCount, before);
    assert.deepEqual(
      fs.readdirSync(tmp).filter((f) => f.startsWith("marglets-recording-")),
      [],
    );
  });
});
