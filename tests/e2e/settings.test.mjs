// The settings pages in the running program, driven with clicks and keys: readiness made through the
// pages with a cloud provider (the real llama-server as an OpenAI-compatible service), the theme and a
// restart, the local engine, the deletion alerts, the logs folder and a speech-model download from a
// local HTTPS server.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { LOCAL_MODEL_FILE } from "./ai-setup.mjs";
import { launch, waitFor } from "./harness.mjs";
import { startLlamaServer } from "./llama-server.mjs";
import { SETUP_SPEECH_MODEL, startModelServer } from "./model-server.mjs";
import { launchReady, SPEECH_MODEL_FILE, testModelsDir, waitForInbox } from "./ready.mjs";

const MASK = "\u2022".repeat(8);
// Generous: the suite shares the machine with other builds; a wait ends as soon as it holds.
const WAIT_MS = 30_000;

/** What a user finds on the page: elements by their visible text, roles and labels. */
function screenOf(app) {
  const driver = () => app.driver;
  const xpathText = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`);
  const located = (by, ms = WAIT_MS) =>
    driver().wait(until.elementLocated(by), ms, `nothing found by ${by}`);

  // "nearest" leaves an element in view where it is (under the pointer that hovers its card).
  const intoView = (element, block = "nearest") =>
    driver().executeScript("arguments[0].scrollIntoView({ block: arguments[1] });", element, block);

  const self = {
    /** Sets the route as a link would; settlesOn then tells where the shell lets it stay. */
    go: (route) => driver().executeScript(`location.hash = arguments[0];`, `#${route}`),
    hash: () => driver().executeScript("return location.hash"),
    /** Opens a settings category as a user does: Preferences... from the menu, then its entry in the list. */
    async open(id) {
      if ((await self.count("[data-testid='settings-nav']")) === 0) {
        assert.equal((await app.invoke("test_activate_menu", { id: "open-settings" })).ok, true);
        await located(By.css("[data-testid='settings-nav']"));
      }
      await (await located(By.css(`[data-testid='settings-nav-${id}']`))).click();
      // Open once the list marks it and its page is the one drawn beside it.
      await located(
        By.css(
          `[data-settings-category='${id}'] [data-testid='settings-nav-${id}'][aria-current='page']`,
        ),
      );
    },
    /**
     * Waits until the route is one of `hashes` with its page drawn (the onboarding, or the inbox
     * behind the gate), then checks that it stays there for a moment: the gate sending the window
     * elsewhere later is what this looks for, so that pause is the check itself.
     */
    async settlesOn(hashes, ms = WAIT_MS) {
      const hash = await waitFor(
        async () => {
          // The onboarding's screen, or the entry page the gate lets into the main area.
          const now = await driver().executeScript(`return {
            hash: location.hash,
            onboarding: document.querySelector("[data-onboarding-screen]") !== null,
            entryPage: document.querySelector("main [data-entry-page]") !== null,
          };`);
          const drawn = now.hash === "#/onboarding" ? now.onboarding : now.entryPage;
          if (!hashes.includes(now.hash) || !drawn)
            throw new Error(`the window shows ${JSON.stringify(now)}`);
          return now.hash;
        },
        `the route settled on one of ${hashes.join(", ")}`,
        ms,
      );
      await sleep(500);
      assert.equal(await self.hash(), hash, "the route stays");
      return hash;
    },
    button: (name, scope) =>
      (scope ?? driver()).findElement(
        By.xpath(`.//button[normalize-space()=${xpathText(name)} or @title=${xpathText(name)}]`),
      ),
    /** Clicks a button once it is there and enabled. */
    async click(name, scope) {
      const element = await driver().wait(
        async () => {
          try {
            const found = await self.button(name, scope);
            return (await found.isEnabled()) ? found : null;
          } catch {
            return null;
          }
        },
        WAIT_MS,
        `no enabled button "${name}"`,
      );
      await intoView(element);
      await element.click();
      return element;
    },
    text: (text, ms) => located(By.xpath(`//*[normalize-space()=${xpathText(text)}]`), ms),
    /** Waits until some element's text contains `text`. */
    containing: (text, ms) =>
      located(By.xpath(`//*[contains(normalize-space(), ${xpathText(text)})]`), ms),
    byId: (id) => located(By.id(id)),
    async type(id, text) {
      const field = await self.byId(id);
      await intoView(field);
      await field.click();
      // What is there is selected, so the typing replaces it.
      await driver().executeScript("arguments[0].select();", field);
      await field.sendKeys(text);
      await driver().wait(
        async () => (await field.getAttribute("value")) === text,
        WAIT_MS,
        `the field ${id} does not hold what was typed`,
      );
    },
    /** Opens the select whose trigger has this id and chooses the option with this text. */
    async choose(id, option) {
      const trigger = await self.byId(id);
      await intoView(trigger);
      await trigger.click();
      const item = await located(
        By.xpath(`//*[@role='option'][normalize-space()=${xpathText(option)}]`),
      );
      await item.click();
      await driver().wait(
        async () => (await self.count("[role='listbox']")) === 0,
        WAIT_MS,
        `the options of ${id} stay open`,
      );
      await driver().wait(
        async () => (await self.shownIn(id)) === option,
        WAIT_MS,
        `${id} does not show ${option}`,
      );
    },
    dialog: () => located(By.css("[role='dialog'], [role='alertdialog']")),
    async dialogGone() {
      await driver().wait(
        async () => (await self.count("[role='dialog'], [role='alertdialog']")) === 0,
        WAIT_MS,
        "the dialog stays open",
      );
    },
    /** How many elements match `css` now (read in the page: a node replaced meanwhile is no error). */
    count: (css) =>
      driver().executeScript("return document.querySelectorAll(arguments[0]).length;", css),
    /** Whether some element's whole text is `text`. */
    shows: (text) =>
      driver().executeScript(
        "return [...document.querySelectorAll('body *')].some((e) => e.textContent.trim() === arguments[0]);",
        text,
      ),
    /** The text in the element with this id (a select's trigger shows the chosen option). */
    shownIn: async (id) => ((await (await self.byId(id)).getAttribute("textContent")) ?? "").trim(),
    cardCount: (testId) => self.count(`[data-testid='${testId}']`),
    /** The card of this kind whose text contains `text`, hovered so its buttons show. */
    card: (testId, text) =>
      // A card replaced by a re-render while it is hovered is looked up again.
      waitFor(async () => {
        const card = await located(
          By.xpath(`//*[@data-testid='${testId}'][contains(normalize-space(), ${xpathText(text)})]`),
        );
        await intoView(card, "center");
        await driver().actions().move({ origin: card }).perform();
        return card;
      }, `the ${testId} with "${text}" hovered`),
    escape: () => driver().actions().sendKeys(Key.ESCAPE).perform(),
  };
  return self;
}

/** Starts the program on a data folder holding only the test speech model and the usage answer. */
async function launchUnready() {
  const app = await launch({
    prepare: (dirs) => {
      const models = path.join(dirs.dataDir, "models");
      fs.mkdirSync(models, { recursive: true });
      fs.copyFileSync(
        path.join(testModelsDir, "ggml-test-scripted.bin"),
        path.join(models, SPEECH_MODEL_FILE),
      );
    },
  });
  // The page's layer comes as the page boots, after the bridge.
  await waitFor(
    () =>
      app.inPage(async () =>
        Promise.resolve()
          .then(() => window.electronAPI.settings.set("telemetry_enabled", false))
          .then(
            () => true,
            () => false,
          ),
      ),
    "the settings writable",
  );
  await app.reload();
  return app;
}

describe("settings on a data folder without a language model set up", { timeout: 600_000 }, () => {
  let app;
  let llama;
  let ui;
  before(async () => {
    llama = await startLlamaServer();
    app = await launchUnready();
    ui = screenOf(app);
  });
  after(async () => {
    await app?.close();
    await llama?.stop();
  });

  test("a cloud provider and a tested model set up by clicks make the program ready", async () => {
    await ui.go("/");
    await ui.settlesOn(["#/onboarding"]);

    await ui.open("models");
    await ui.click("Add Provider");
    await ui.dialog();
    await ui.choose("provider-type", "OpenAI Compatible");
    await ui.type("provider-name", "Test Server");
    await ui.type("provider-url", llama.baseURL);
    assert.equal(await (await ui.button("Save")).isEnabled(), false, "Save needs a key");
    await ui.type("provider-key", "sk-e2e-test-key");
    await ui.click("Test Connection");
    await ui.containing("Connection successful.", 60_000);
    await ui.click("Save");
    await ui.dialogGone();

    // A provider alone is no model: the onboarding still stands in front of the inbox.
    await ui.go("/");
    await ui.settlesOn(["#/onboarding"]);
    await ui.open("models");

    await ui.click("Add Model");
    await ui.dialog();
    await ui.type("preset-name", "Server model");
    await ui.click("Select model...");
    const listed = await app.driver.wait(until.elementLocated(By.css("[cmdk-item]")), WAIT_MS);
    const modelId = (await listed.getText()).trim();
    await listed.click();
    await app.driver.wait(
      async () => (await ui.count("[cmdk-root]")) === 0,
      WAIT_MS,
      "the model list stays open",
    );
    await ui.text(modelId);
    await ui.click("Save");
    await ui.dialogGone();

    // Chosen but never tested: a cloud model is not ready until its test passes.
    await ui.choose("common-preset", "Server model");
    await ui.go("/");
    await ui.settlesOn(["#/onboarding"]);
    await ui.open("models");
    const card = await ui.card("active-model-card", "Server model");
    assert.match(await card.getText(), /Cloud/);
    assert.match(await card.getText(), /Text is sent to Test Server/);
    await ui.click("Test connection", card);
    await app.driver.wait(
      async () => /Connected/.test(await card.getText()),
      60_000,
      "the card's test does not turn Connected",
    );

    await ui.go("/");
    await ui.settlesOn(["#/", ""]);
  });

  test("the dark theme and the tested cloud model survive a restart; the key shows masked", async () => {
    await ui.open("general");
    await ui.choose("theme-mode-trigger", "Dark");
    await app.driver.wait(
      () => app.driver.executeScript("return document.documentElement.classList.contains('dark')"),
      WAIT_MS,
      "the page does not turn dark",
    );
    // Written before the program is closed: the restart reads what was stored.
    await waitFor(
      () => app.inPage(async () => (await window.electronAPI.settings.get("theme_mode")) === "dark"),
      "the theme stored",
      30_000,
    );

    const dirs = app.dirs;
    await app.close({ keepDirs: true });
    app = await launch({ dirs });
    ui = screenOf(app);
    await waitForInbox(app);
    await ui.settlesOn(["#/", ""]);
    await app.driver.wait(
      () => app.driver.executeScript("return document.documentElement.classList.contains('dark')"),
      WAIT_MS,
      "the page does not start dark",
    );

    await ui.open("models");
    await ui.click("Advanced settings");
    const card = await ui.card("provider-card", "Test Server");
    assert.match(await card.getText(), new RegExp(`API Key: ${MASK}`));
    await ui.click("Edit provider", card);
    const key = await ui.byId("provider-key");
    await app.driver.wait(
      async () => (await key.getAttribute("value")) === MASK,
      WAIT_MS,
      "the key field does not show the mask",
    );
    await ui.escape();
    await ui.dialogGone();
  });

  test("the local engine: a downloaded file set active once, and the server restarted and stopped", async () => {
    // A catalogue file downloaded earlier; the page lists the folder when it opens.
    const llmDir = path.join(app.dirs.dataDir, "models", "llm");
    fs.mkdirSync(llmDir, { recursive: true });
    fs.copyFileSync(
      path.join(testModelsDir, "llama-test.gguf"),
      path.join(llmDir, LOCAL_MODEL_FILE),
    );
    await ui.open("general");
    await ui.open("models");
    if (!(await ui.shows("Local Engine"))) await ui.click("Advanced settings");
    const row = await ui.card("local-model-row", "Gemma 4 E4B (Q4_K_M)");
    const counts = async () => [await ui.cardCount("provider-card"), await ui.cardCount("preset-card")];
    await ui.click("Set as active", row);
    await ui.card("active-model-card", "Gemma 4 E4B (Q4_K_M)");
    await waitFor(async () => {
      assert.deepEqual(await counts(), [2, 2]);
      return true;
    }, "one provider and one preset added by the first press");
    // A second press adds nothing: no card may come within a moment, so the pause is the check.
    await ui.click("Set as active", row);
    await sleep(500);
    assert.deepEqual(await counts(), [2, 2], "providers and presets after the second press");
    const active = await ui.card("active-model-card", "Gemma 4 E4B (Q4_K_M)");
    assert.match(await active.getText(), /Local/);
    assert.match(await active.getText(), /No data leaves this computer/);
    const local = await ui.card("provider-card", "Marglets Local AI");
    assert.match(await local.getText(), new RegExp(LOCAL_MODEL_FILE.replaceAll(".", "\\.")));

    const badge = () =>
      app.driver.findElement(By.css("[data-testid='local-llm-status']")).getText();
    await ui.click("Restart");
    await app.driver.wait(async () => (await badge()) === "running", 120_000, "not running");
    await ui.containing("http://127.0.0.1:");
    await ui.click("Stop");
    await app.driver.wait(async () => (await badge()) === "idle", WAIT_MS, "not idle");
    await ui.text("Server starts on first local AI request.");
  });
});

describe("settings in a ready program", { timeout: 600_000 }, () => {
  let app;
  let ui;
  let models;
  let dialogs;
  before(async () => {
    models = await startModelServer();
    app = await launchReady({
      env: (dirs) => {
        const answers = path.join(dirs.root, "answers.jsonl");
        dialogs = path.join(dirs.root, "dialogs.jsonl");
        fs.writeFileSync(answers, "");
        return {
          ...models.env(),
          MARGLETS_TEST_DIALOG_ANSWERS: answers,
          MARGLETS_TEST_DIALOG_LOG: dialogs,
        };
      },
    });
    ui = screenOf(app);
  });
  after(async () => {
    await app?.close();
    await models?.close();
  });

  const alertsShown = () =>
    fs.existsSync(dialogs)
      ? fs
          .readFileSync(dialogs, "utf8")
          .trim()
          .split("\n")
          .filter(Boolean)
          .map((line) => JSON.parse(line))
          .filter((entry) => entry.dialog === "message")
          .map((entry) => entry.message)
      : [];

  test("refused deletions show the reason in an alert and keep the item", async () => {
    const cases = [
      [
        "audio-transcription",
        "audio-model-card",
        "Whisper Small (Local)",
        "Delete model",
        "Cannot delete the last audio model",
      ],
      [
        "models",
        "provider-card",
        "Marglets Local AI",
        "Delete provider",
        "Cannot delete provider that is used by a preset. Please update or delete the preset first.",
      ],
      ["models", "preset-card", "Local", "Delete model", "Cannot delete the last preset"],
    ];
    for (const [category, testId, name, action, reason] of cases) {
      await ui.open(category);
      if (category === "models" && !(await ui.shows("Local Engine"))) {
        await ui.click("Advanced settings");
      }
      const before = alertsShown().length;
      await ui.click(action, await ui.card(testId, name));
      await ui.text("Are you sure?");
      await ui.click("Delete", await ui.dialog());
      await app.driver.wait(() => alertsShown().length > before, WAIT_MS, `no alert for ${name}`);
      assert.equal(alertsShown().at(-1), reason);
      await ui.click("Cancel");
      await ui.dialogGone();
      await ui.card(testId, name);
    }
  });

  test("Show logs in file manager reveals the logs folder and says so", async () => {
    fs.rmSync(app.dirs.revealLog, { force: true });
    await ui.open("general");
    await ui.click("Show logs in file manager");
    await ui.text("Logs folder opened.");
    assert.deepEqual(fs.readFileSync(app.dirs.revealLog, "utf8").split("\n").filter(Boolean), [
      app.dirs.logDir,
    ]);
  });

  test("a speech model downloaded from the model dialog, chosen and made the active model", async () => {
    const size = models.sizeOf(SETUP_SPEECH_MODEL);
    // Slow enough to watch the progress for a few seconds.
    models.throttle(SETUP_SPEECH_MODEL, Math.ceil(size / 4));
    await ui.open("audio-transcription");
    await ui.click("Add Model");
    await ui.dialog();
    const row = await app.driver.wait(
      until.elementLocated(By.css(`[data-model-file='${SETUP_SPEECH_MODEL}']`)),
      WAIT_MS,
    );
    await ui.click("Download", row);
    await app.driver.wait(
      async () => /Downloading\.\.\./.test(await row.getText()),
      WAIT_MS,
      "no Downloading... on the row",
    );
    await app.driver.wait(
      async () => /\b([1-9]\d?)%/.test(await row.getText()),
      30_000,
      "a percent while the file arrives",
    );
    assert.equal((await row.findElements(By.css("[role='progressbar']"))).length, 1);
    assert.equal(await row.findElement(By.css("[role='radio']")).getAttribute("aria-checked"), "false", "Download chooses nothing");
    models.throttle(SETUP_SPEECH_MODEL, null);
    await app.driver.wait(async () => /Ready/.test(await row.getText()), 60_000, "not Ready");
    const file = path.join(app.dirs.dataDir, "models", SETUP_SPEECH_MODEL);
    assert.ok(fs.readFileSync(file).equals(fs.readFileSync(models.sourceOf(SETUP_SPEECH_MODEL))));

    await row.click();
    assert.equal(await row.findElement(By.css("[role='radio']")).getAttribute("aria-checked"), "true");
    await ui.type("model-name", "Medium from the server");
    await ui.click("Save");
    await ui.dialogGone();
    await ui.choose("active-audio-model", "Medium from the server");
    // Stored before the page starts again.
    await waitFor(
      () =>
        app.inPage(async () => {
          const settings = window.electronAPI.settings;
          const id = await settings.get("active_audio_model_id");
          const models = (await settings.get("audio_models")) ?? [];
          return models.find((model) => model.id === id)?.name === "Medium from the server";
        }),
      "the chosen model stored",
    );

    // Saved: the page started again shows it chosen.
    await app.reload();
    await ui.open("audio-transcription");
    await app.driver.wait(
      async () => (await ui.shownIn("active-audio-model")) === "Medium from the server",
      WAIT_MS,
      "the saved model is the chosen one after a reload",
    );
    const card = await ui.card("audio-model-card", "Medium from the server");
    assert.match(await card.getText(), /Whisper Medium/);
  });
});
