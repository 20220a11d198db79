// Every screen of the program in the light and the dark theme, at the default window size and at the
// smallest one: a screenshot of each under build/screens/ for a person to look at, the layout check
// (layout-check.mjs) and the accessibility check (a11y-check.mjs) on each. One program walks from the
// first start through the screens; a second one shows the panel of a database that cannot be opened.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import http from "node:http";
import {
  By,
  buttonText as button,
  byLabel,
  byTitle,
  click,
  ctrlJ,
  focusNoteEnd,
  Key,
  keys,
  menuItem,
  newEntry,
  noteBlocks,
  recorderBlocks,
  SCRIPTED_TEXT,
  until,
  waitFor,
  WAIT_MS,
} from "./entry-page-support.mjs";
import { checkAccessibility } from "./a11y-check.mjs";
import { launch, repoRoot, screenshot, withTimeout } from "./harness.mjs";
import { checkLayout } from "./layout-check.mjs";
import {
  SETUP_LOCAL_MODEL,
  SETUP_SPEECH_MODEL,
  startModelServer,
} from "./model-server.mjs";
import { waitForInbox } from "./ready.mjs";

const SHOTS = path.join(repoRoot, "build", "screens");
const SIZES = [
  { name: "1024x700", width: 1024, height: 700 },
  { name: "640x480", width: 640, height: 480 },
];
const THEMES = ["light", "dark"];

fs.rmSync(SHOTS, { recursive: true, force: true });
fs.mkdirSync(SHOTS, { recursive: true });

/** The window's theme as the desktop would set it; the page follows it (its own setting is "system"). */
async function setTheme(app, theme) {
  const answer = await app.invoke("plugin:window|set_theme", { theme });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const dark = theme === "dark";
  await waitFor(
    async () =>
      (await app.inPage(async () =>
        document.documentElement.classList.contains("dark"),
      )) === dark,
    `the page following the ${theme} theme`,
  );
}

async function setSize(app, { width, height }) {
  await withTimeout(
    app.driver.manage().window().setRect({ width, height }),
    10_000,
    "resize",
  );
  await waitFor(
    () => app.inPage(async (w) => window.innerWidth === w, width),
    `the page ${width} wide`,
  );
  // A frame after the size: the resize event comes before the frame's callbacks.
  await app.inPage(
    () => new Promise((r) => requestAnimationFrame(() => r())),
  );
}

/**
 * Shoots and checks the screen in every theme and size. `again` brings a screen back that does not
 * last (a toast), before each shot.
 */
async function shoot(app, screen, findings, { again } = {}) {
  for (const theme of THEMES) {
    await setTheme(app, theme);
    for (const size of SIZES) {
      await setSize(app, size);
      if (again) await again();
      const name = `${screen}-${theme}-${size.name}`;
      // The check waits for the screen to settle, so the shot after it shows the screen at rest.
      for (const finding of await checkLayout(app))
        findings.push(`${name}: ${finding}`);
      for (const finding of await checkAccessibility(app))
        findings.push(`${name}: ${finding}`);
      const png = await screenshot(app);
      fs.writeFileSync(
        path.join(SHOTS, `${name}.png`),
        Buffer.from(png, "base64"),
      );
    }
  }
  // Back to the default for what comes next.
  await setTheme(app, "light");
  await setSize(app, SIZES[0]);
}

const xpathText = (text) => `normalize-space(.)=${JSON.stringify(text)}`;

/** Waits until the page shows something that matches the CSS selector (and holds `text`, when given). */
function waitForShown(app, selector, text = "", ms = WAIT_MS) {
  return waitFor(
    async () => {
      const [found, page] = await app.inPage(
        async (selector, text) => [
          [...document.querySelectorAll(selector)].some((el) => el.textContent.includes(text)),
          document.body.innerText.slice(0, 500),
        ],
        selector,
        text,
      );
      if (!found) throw new Error(`the page shows: ${page}`);
      return true;
    },
    `a ${selector} with "${text}"`,
    ms,
  );
}

/** A button by its text, title or label (a header action shows its label on wide windows only). */
const control = (name) =>
  By.xpath(
    `(//button[${xpathText(name)} or @title=${JSON.stringify(name)} or @aria-label=${JSON.stringify(name)}])[1]`,
  );

/** Escape closes the floating layer on top (a dialog, a menu, a select's options). */
async function closeLayer(app, selector) {
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(
    () =>
      app.inPage(
        async (selector) => !document.querySelector(selector),
        selector,
      ),
    `${selector} closed`,
  );
}

const DIALOG = "[role='dialog'], [role='alertdialog']";

/** A card's action, which shows while the pointer is over its card. */
const onCard = (testId, label) => async (app) => {
  const action = By.css(
    `[data-testid='${testId}'] button[aria-label='${label}']`,
  );
  const button = await app.driver.wait(until.elementLocated(action), WAIT_MS);
  const card = await button.findElement(
    By.xpath(`./ancestor::*[@data-testid='${testId}']`),
  );
  // Scrolled to, as a user would with the wheel.
  await app.driver.executeScript(
    "arguments[0].scrollIntoView({ block: 'nearest' });",
    card,
  );
  // Off and onto the card: a pointer already resting where the card scrolled to would not hover it.
  await app.driver
    .actions()
    .move({ x: 1, y: 1 })
    .move({ origin: card })
    .perform();
  await click(app, action);
};

/** Opens a dialog with the control (a locator, or a function that clicks), shoots it, and closes it again. */
async function shootDialog(app, opener, name, findings) {
  if (typeof opener === "function") await opener(app);
  else await click(app, opener);
  await waitForShown(app, DIALOG);
  await shoot(app, name, findings);
  await closeLayer(app, DIALOG);
}

/**
 * A speech service on loopback that holds each upload until released, then answers the scripted text:
 * the recorder's "Transcribing..." stays on screen for the shots (whisper-cli is done in a moment).
 */
async function startHeldSpeechService() {
  const held = [];
  let released = false;
  const answer = (res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(
      JSON.stringify({
        text: SCRIPTED_TEXT,
        segments: [{ start: 0, end: 2, text: SCRIPTED_TEXT }],
      }),
    );
  };
  const server = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => (released ? answer(res) : held.push(res)));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    baseURL: `http://127.0.0.1:${server.address().port}/v1`,
    waitForUpload: () => waitFor(() => held.length > 0, "the upload held"),
    release() {
      released = true;
      for (const res of held.splice(0)) answer(res);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** The settings a cloud speech model changes, to be put back after. */
const SPEECH_KEYS = [
  "audio_providers",
  "audio_models",
  "active_audio_model_id",
];

/** Records three seconds into the note with Ctrl+J, shooting the recorder recording and transcribing. */
async function dictate(app, findings) {
  const speech = await startHeldSpeechService();
  const saved = await app.inPage(
    async (keys, baseURL) => {
      const settings = window.electronAPI.settings;
      const saved = {};
      for (const key of keys) saved[key] = await settings.get(key);
      await settings.set("audio_providers", [
        ...(saved.audio_providers ?? []),
        { id: "held", name: "Held", type: "openai_api", baseURL, apiKey: "k" },
      ]);
      await settings.set("audio_models", [
        ...(saved.audio_models ?? []),
        {
          id: "held-model",
          name: "Held",
          providerId: "held",
          modelId: "",
          language: "auto",
        },
      ]);
      await settings.set("active_audio_model_id", "held-model");
      return saved;
    },
    SPEECH_KEYS,
    speech.baseURL,
  );
  try {
    await focusNoteEnd(app);
    await ctrlJ(app);
    await waitFor(
      async () => (await recorderBlocks(app))[0]?.recorder === "recording",
      "recording",
    );
    await shoot(app, "recorder-recording", findings);
    await ctrlJ(app);
    await speech.waitForUpload();
    await shoot(app, "recorder-transcribing", findings);
    speech.release();
    await waitFor(
      async () => (await noteBlocks(app))[0] === SCRIPTED_TEXT,
      "the transcript in the note",
    ).catch(async (error) => {
      error.message += `; the note shows ${JSON.stringify(await noteBlocks(app))}`;
      throw error;
    });
  } finally {
    speech.release();
    await app.inPage(async (saved) => {
      for (const [key, value] of Object.entries(saved))
        await window.electronAPI.settings.set(key, value);
    }, saved);
    await speech.close();
  }
}

/** Entries as a user would have them after a while: long and short titles, tags, a favourite. */
async function addEntries(app) {
  await app.inPage(async () => {
    const notes = [
      [
        "Weekly planning with the whole product and design team, second half of the quarter",
        ["work", "planning"],
        "<p>We agreed to ship the search first and the export after it.</p>",
      ],
      [
        "Walk in the park",
        ["personal"],
        "<p>hello world this is a test of the notes on a long walk through the park in the morning</p>",
      ],
      [
        "Idea: a garden bench",
        [],
        "<p>Cedar, no screws, a shelf for the watering can.</p>",
      ],
      [
        "Call with Sam",
        ["work", "calls", "follow-up", "urgent", "clients", "q3"],
        "<p>Sam asks for the figures of the world tour by Friday.</p>",
      ],
    ];
    for (const [title, tags, html] of notes) {
      const entry = await window.electronAPI.entries.create({
        id: crypto.randomUUID(),
        title,
        tags: JSON.stringify(tags),
        polishedText: html,
        rawTextCache: html.replace(/<[^>]+>/g, ""),
      });
      if (title === "Walk in the park")
        await window.electronAPI.entries.toggleFavorite(entry.id);
    }
  });
}

function report(findings) {
  assert.equal(
    findings.length,
    0,
    `layout and accessibility faults (shots in build/screens):\n${findings.join("\n")}`,
  );
}

describe("every screen in both themes and sizes", { timeout: 900_000 }, () => {
  let server;
  before(async () => {
    server = await startModelServer();
  });
  after(() => server?.close());

  test("from the first start through the program's screens", async () => {
    const findings = [];
    // The speech model comes slowly (the progress screen stays up); the language model is missing at
    // first (the error screen).
    server.throttle(SETUP_SPEECH_MODEL, 60_000);
    server.fail(SETUP_LOCAL_MODEL, 404);
    let answers;
    const app = await launch({
      env: (dirs) => {
        answers = path.join(dirs.root, "answers.jsonl");
        fs.writeFileSync(answers, "");
        return { ...server.env(), MARGLETS_TEST_DIALOG_ANSWERS: answers };
      },
    });
    try {
      await waitForShown(app, "[data-onboarding-screen='start']");
      await shoot(app, "onboarding-start", findings);

      await click(app, button("Set up Marglets"));
      await waitForShown(app, "[data-onboarding-screen='progress']", "Downloaded ");
      await shoot(app, "onboarding-progress", findings);

      server.throttle(SETUP_SPEECH_MODEL, null);
      await waitForShown(app, "[data-onboarding-screen='error']", "", 60_000);
      await shoot(app, "onboarding-error", findings);

      server.fail(SETUP_LOCAL_MODEL, null);
      await click(app, button("Try again"));
      await waitForShown(app, "[data-onboarding-screen='telemetry']", "", 60_000);
      await shoot(app, "onboarding-usage-question", findings);

      await click(app, button("Not now"));
      await waitForInbox(app);
      await addEntries(app);
      await app.reload();
      await waitForInbox(app);
      await shoot(app, "inbox", findings);

      // The search box (the app menu's command opens the list with it).
      await app.invoke("test_activate_menu", { id: "focus-search" });
      const search = await app.driver.wait(
        until.elementLocated(By.css("input[placeholder='Search...']")),
        WAIT_MS,
      );
      await app.driver.wait(until.elementIsVisible(search), WAIT_MS);
      await shoot(app, "entry-list", findings);
      await search.sendKeys("world");
      await waitForShown(app, "[data-slot='entry-list-panel']", "hello world");
      await shoot(app, "search-results", findings);
      await search.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);

      // An entry as it grows, beside the list: dictated into (the recorder recording, then transcribing),
      // its take, the slash menu, the bubble toolbar, the template picker, a marglet, the actions menu.
      await newEntry(app);
      await shoot(app, "entry-new", findings);
      await dictate(app, findings);
      await click(app, byTitle("Transcript"));
      await waitForShown(app, "[data-pane='transcript']", "Take 1");
      await shoot(app, "entry-transcript", findings);
      await click(app, byTitle("Note"));

      await focusNoteEnd(app);
      await keys(app, Key.ENTER, "/");
      await waitForShown(app, ".slash-command-menu [role='option']");
      await shoot(app, "slash-menu", findings);
      await keys(app, Key.ESCAPE, Key.BACK_SPACE, Key.BACK_SPACE);

      // The toolbar shows while the note has the focus and a selection: chosen again for each shot
      // the change of theme or size took them from.
      const selectFirstParagraph = async () => {
        const held = await app.inPage(async () => {
          const note = document.querySelector("[data-pane='note'] .ProseMirror");
          return (
            document.hasFocus() &&
            document.activeElement === note &&
            !document.getSelection().isCollapsed &&
            document.querySelector(".editor-bubble-toolbar button") !== null
          );
        });
        if (held) return;
        const first = await app.driver.findElement(
          By.css("[data-pane='note'] .ProseMirror p"),
        );
        await app.driver
          .actions()
          .move({ origin: first })
          .click()
          .click()
          .click()
          .perform();
        await waitForShown(app, ".editor-bubble-toolbar button");
      };
      await shoot(app, "bubble-toolbar", findings, {
        again: selectFirstParagraph,
      });
      await keys(app, Key.END);

      await click(app, byLabel("Add marglet"));
      const find = await app.driver.wait(
        until.elementLocated(By.css("input[placeholder='Find template...']")),
        WAIT_MS,
      );
      await shoot(app, "template-picker", findings);
      await find.sendKeys("Universal Summary");
      await click(
        app,
        By.xpath(`//*[@cmdk-item][.//span[${xpathText("Universal Summary")}]]`),
      );
      await waitForShown(app, "[data-testid='marglet-result']", "", 120_000);
      await shoot(app, "entry-marglet", findings);

      await click(app, button("More actions"));
      await app.driver.wait(until.elementLocated(menuItem("Record")), WAIT_MS);
      await shoot(app, "entry-actions-menu", findings);
      await closeLayer(app, "[role='menu']");

      await click(app, byLabel("Templates"));
      await waitForShown(app, "main h1", "Templates");
      await shoot(app, "templates", findings);

      await click(
        app,
        By.xpath(`//main//*[${xpathText("Universal Summary")}]`),
      );
      // The list has an input too (its search): the editor's title tells it is the editor.
      await waitForShown(app, "main h1", "Universal Summary");
      await shoot(app, "template-editor", findings);

      await click(app, byLabel("Templates"));
      await click(app, button("New Template"));
      await waitForShown(app, "main h1", "New Template");
      await shoot(app, "template-editor-new", findings);

      await click(app, byLabel("Help"));
      await waitForShown(app, "main h1", "Help");
      await shoot(app, "help", findings);

      // The settings: each page, with its dialogs and confirmations open.
      await click(app, byLabel("Settings"));
      await waitForShown(app, "[data-testid='settings-nav']");
      await shoot(app, "settings-general", findings);
      // A select's options close when the window's theme or size changes: closed here if the change
      // has not closed them yet, and opened anew for each shot.
      const openAppearance = async () => {
        if ((await app.driver.findElements(By.css("[role='listbox']"))).length > 0)
          await closeLayer(app, "[role='listbox']");
        await click(app, By.id("theme-mode-trigger"));
        await waitForShown(app, "[role='listbox']");
      };
      await shoot(app, "settings-general-appearance", findings, {
        again: openAppearance,
      });
      await closeLayer(app, "[role='listbox']");

      await click(
        app,
        By.css("[data-testid='settings-nav-audio-transcription']"),
      );
      await waitForShown(app, "[data-testid='audio-model-card']");
      await shoot(app, "settings-audio", findings);
      await shootDialog(
        app,
        control("Add Provider"),
        "settings-audio-add-provider",
        findings,
      );
      await shootDialog(
        app,
        control("Add Model"),
        "settings-audio-add-model",
        findings,
      );
      await shootDialog(
        app,
        onCard("audio-provider-card", "Edit provider"),
        "settings-audio-edit-provider",
        findings,
      );
      await shootDialog(
        app,
        onCard("audio-model-card", "Delete model"),
        "settings-audio-delete-model",
        findings,
      );

      await click(app, By.css("[data-testid='settings-nav-models']"));
      await waitForShown(app, "main", "Advanced settings");
      await shoot(app, "settings-models", findings);
      await click(app, control("Advanced settings"));
      await waitForShown(app, "[data-testid='provider-card']");
      await shoot(app, "settings-models-advanced", findings);
      await shootDialog(
        app,
        control("Add Provider"),
        "settings-models-add-provider",
        findings,
      );
      await shootDialog(
        app,
        control("Add Model"),
        "settings-models-add-model",
        findings,
      );
      await shootDialog(
        app,
        onCard("provider-card", "Edit provider"),
        "settings-models-edit-provider",
        findings,
      );
      await shootDialog(
        app,
        onCard("preset-card", "Delete model"),
        "settings-models-delete-model",
        findings,
      );

      // An import of a file that is not there: the error toast.
      await click(app, byLabel("Inbox"));
      await waitForInbox(app);
      const importMissing = async () => {
        fs.appendFileSync(
          answers,
          `${JSON.stringify([path.join(app.dirs.root, "gone.wav")])}\n`,
        );
        await app.invoke("test_activate_menu", { id: "import-audio" });
        // Mounted: its entrance transition has begun, so the check waits for it to end instead of
        // reading the toast half faded in.
        await waitForShown(
          app,
          "[data-sonner-toast][data-mounted='true']",
          "Audio import failed",
        );
      };
      await shoot(app, "error-toast", findings, { again: importMissing });

      report(findings);
    } finally {
      server.throttle(SETUP_SPEECH_MODEL, null);
      server.fail(SETUP_LOCAL_MODEL, null);
      await app.close();
    }
  });

  describe("a database that cannot be opened", () => {
    let app;
    before(async () => {
      app = await launch({
        prepare: (dirs) => {
          const db = path.join(dirs.dataDir, "database", "app.db");
          fs.mkdirSync(path.dirname(db), { recursive: true });
          fs.writeFileSync(
            db,
            "this is not a database, just text that fills a page ".repeat(200),
          );
        },
      });
      await waitForShown(app, "[role='alert']", "Something went wrong");
    });
    after(() => app?.close());

    test("its panel", async () => {
      const findings = [];
      await shoot(app, "error-panel", findings);
      report(findings);
    });

    // The check itself, on a board of made faults and of look-alikes that are none.
    test("the check finds overlaps, cut text, overflow and things outside the window, and no look-alikes", async () => {
      await app.driver.executeScript(`
        const board = document.createElement("div");
        board.id = "board";
        board.style.cssText = "position:fixed;inset:0;background:white;font:14px sans-serif";
        board.innerHTML = \`
          <button style="position:absolute;left:10px;top:10px;width:100px;height:30px">First</button>
          <button style="position:absolute;left:60px;top:20px;width:100px;height:30px">Second</button>
          <button style="position:absolute;left:200px;top:10px;width:100px;height:30px">Trigger</button>
          <div role="menu" style="position:absolute;left:200px;top:10px;width:120px;background:white">
            <div role="menuitem" style="height:30px">Over its trigger</div>
          </div>
          <div style="position:absolute;left:10px;top:60px;width:80px;overflow:hidden;white-space:nowrap">A sentence far too long for its box</div>
          <div style="position:absolute;left:10px;top:90px;width:80px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis">Another sentence far too long</div>
          <button style="position:absolute;right:-40px;top:120px;width:100px;height:30px">Half out</button>
          <div style="position:absolute;left:10px;top:160px;width:60px;height:30px;overflow:hidden">
            <button style="width:100px;height:30px;white-space:nowrap">Clipped</button>
          </div>
          <div style="position:absolute;left:10px;top:200px;width:100px;height:40px;overflow:auto">
            <button style="display:block;width:80px;height:30px">Row 1</button>
            <button style="display:block;width:80px;height:30px">Row 2</button>
          </div>
          <div style="position:absolute;left:200px;top:260px;width:100px;height:40px;overflow-x:auto;white-space:nowrap">
            <button style="width:170px;height:30px;text-align:left">A tab with a long name</button>
          </div>
          <div style="position:absolute;left:200px;top:160px;width:200px;height:80px">
            <button style="width:200px;height:80px">A card</button>
            <button style="position:absolute;right:4px;top:4px;width:24px;height:24px">⋮</button>
          </div>
        \`;
        document.body.style.overflow = "auto";
        document.body.append(board);
        const wide = document.createElement("div");
        wide.style.cssText = "width:calc(100vw + 200px);height:1px";
        document.body.append(wide);
      `);
      const findings = await checkLayout(app);
      const expected = [
        /scrolls sideways/,
        /button "First" .* and button "Second" .* overlap/,
        /text "A sentence far too long for its box" .* cut off .* without an ellipsis/,
        /button "Half out" .* reaches outside the window/,
        /text "Half out" .* reaches outside the window/,
        /button "Clipped" .* is cut off by div/,
        /text "Clipped" .* cut off .* without an ellipsis/,
        /button "A tab with a long name" .* is cut off by div/,
        /text "A tab with a long name" .* cut off .* without an ellipsis/,
      ];
      for (const pattern of expected) {
        assert.ok(
          findings.some((f) => pattern.test(f)),
          `${pattern} in:\n${findings.join("\n")}`,
        );
      }
      assert.equal(findings.length, expected.length, findings.join("\n"));
    });

    // The accessibility check on a board of its own (the screen under it hidden): serious and critical
    // faults are found, each with its rule, its element and what is wrong; a minor one is left out.
    test("the accessibility check finds serious and critical violations and leaves lesser ones", async () => {
      await app.driver.executeScript(`
        for (const el of document.body.children) el.hidden = true;
        const board = document.createElement("main");
        board.id = "a11y-board";
        board.style.cssText = "background:white;color:black;font:14px sans-serif";
        board.innerHTML = \`
          <h1>Board</h1>
          <button id="unnamed"><svg width="16" height="16"></svg></button>
          <p id="faint" style="color:#b0b0b0">Faint words on white</p>
          <div role="tablist">
            <button role="tab" id="lost-tab" aria-selected="true" aria-controls="no-such-panel">Open</button>
            <button role="tab" aria-selected="false" aria-controls="no-other-panel">Closed</button>
          </div>
          <button id="mislabelled" aria-label="Remove">Save changes</button>
          <div role="directory" aria-label="Index">Index</div>
          <div id="behind" aria-hidden="true"><button>Behind</button></div>
          <div role="menu" aria-label="Actions"><div role="menuitem" tabindex="-1" id="item">Copy</div></div>
        \`;
        document.body.append(board);
      `);
      const expected = [
        /^button-name \(critical\) at #unnamed: .*discernible text/,
        /^color-contrast \(serious\) at #faint: .*contrast/,
        /^aria-valid-attr-value \(critical\) at #lost-tab: .*aria-controls/,
        /^label-content-name-mismatch \(serious\) at #mislabelled: /,
        /^aria-hidden-focus \(serious\) at #behind: /,
      ];
      const check = async (expected) => {
        const findings = await checkAccessibility(app);
        for (const pattern of expected) {
          assert.ok(
            findings.some((f) => pattern.test(f)),
            `${pattern} in:\n${findings.join("\n")}`,
          );
        }
        assert.equal(findings.length, expected.length, findings.join("\n"));
      };
      await check(expected);
      // The engine does find the minor fault; the check leaves it out.
      const minor = await app.inPage(async () =>
        (
          await window.axe.run(document, {
            runOnly: { type: "rule", values: ["aria-deprecated-role"] },
          })
        ).violations.map((v) => v.impact),
      );
      assert.deepEqual(minor, ["minor"]);
      // With the focus held in an open menu, the page hidden behind it is out of the keyboard's reach.
      await app.driver.executeScript(
        "document.getElementById('item').focus();",
      );
      await check(expected.filter((p) => !/aria-hidden-focus/.test(String(p))));
    });
  });
});
