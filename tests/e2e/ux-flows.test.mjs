// What a user meets across screens, in the real program with WebKit's mock microphones and the real
// whisper-cli: the microphone chosen in the settings records (and a missing one gives way to the
// default, said once), leaving an entry mid-recording puts the take into that entry's note and frees
// the microphone, a recording whose page gives way to another screen is kept as a take, the search
// box and its results agree after another screen, the tag picker's empty text, and a usage-data
// answer whose save fails stays on the onboarding with its error.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  By,
  buttonText,
  click,
  css,
  ctrlJ,
  dismissToasts,
  focusNoteEnd,
  Key,
  keys,
  noteBlocks,
  openEntry,
  recorderBlocks,
  reloadPage,
  SCRIPTED_TEXT,
  showList,
  shownTitle,
  storedEntries,
  storedEntry,
  takesOf,
  toastTexts,
  TRANSCRIBE_MS,
  until,
  waitFor,
  waitForToast,
  WAIT_MS,
} from "./entry-page-support.mjs";
import { launchReady, waitForInbox } from "./ready.mjs";

// whisper-cli shares the machine with everything else a test run does: waits end as soon as the text is there.
const TRANSCRIPT_MS = 4 * TRANSCRIBE_MS;

const MIC_MISSING =
  /Chosen microphone not found.*Recording from the default microphone instead\./;

/**
 * Notes every microphone the page opens from now on: the device asked for and the one that answered
 * (what the system's microphone indicator would name).
 */
const watchMicrophones = (app) =>
  app.inPage(async () => {
    window.__microphones = [];
    // On the prototype: whichever MediaDevices object the page reaches, its request passes here.
    const proto = MediaDevices.prototype;
    const original = proto.getUserMedia;
    proto.getUserMedia = async function (constraints) {
      const open = (c) => original.call(this, c);
      const asked = constraints?.audio?.deviceId?.exact ?? null;
      try {
        const stream = await open(constraints);
        window.__microphones.push({
          asked,
          label: stream.getAudioTracks()[0]?.label ?? null,
        });
        return stream;
      } catch (error) {
        window.__microphones.push({ asked, failed: error.name });
        throw error;
      }
    };
  });
const microphonesOpened = (app) => app.inPage(async () => window.__microphones);
/** Whether the page in front still has the watcher (a new document would not). */
const watching = (app) =>
  app.inPage(async () => Array.isArray(window.__microphones));

const recorderStatus = async (app) =>
  (await recorderBlocks(app)).map((block) => block.recorder);
/** What the note and the toasts show, for a failure's message. */
const shownNow = async (app) =>
  JSON.stringify({
    note: await noteBlocks(app),
    toasts: await toastTexts(app),
  });

/** `waitFor`, and on failure what the screen showed. */
const until_ = (app, probe, what, ms = WAIT_MS) =>
  waitFor(probe, what, ms).catch(async (error) => {
    error.message += `\nshown: ${await shownNow(app)}`;
    throw error;
  });

const waitForRecorders = (app, expected, what, ms = WAIT_MS) =>
  until_(
    app,
    async () =>
      JSON.stringify(await recorderStatus(app)) === JSON.stringify(expected),
    what,
    ms,
  );

/** Ctrl+J in the note, a few seconds of the microphone, Ctrl+J again; waits for the text in the note. */
async function dictate(app, whileRecording = async () => {}) {
  const transcripts = async () =>
    (await noteBlocks(app)).filter((block) => block === SCRIPTED_TEXT).length;
  const before = await transcripts();
  await focusNoteEnd(app);
  await ctrlJ(app);
  await waitForRecorders(app, ["recording"], "recording");
  await waitFor(
    async () => /00:0[1-9]/.test((await recorderBlocks(app))[0]?.text ?? ""),
    "a second recorded",
  );
  await whileRecording();
  await ctrlJ(app);
  await until_(
    app,
    async () =>
      (await transcripts()) === before + 1 &&
      (await recorderBlocks(app)).length === 0,
    "the transcript in the note",
    TRANSCRIPT_MS,
  );
}

async function newTitledEntry(app, title, polishedText = "") {
  return app.inPage(
    async (title, polishedText) =>
      (
        await window.electronAPI.entries.create({
          id: crypto.randomUUID(),
          title,
          tags: "[]",
          rawTextCache: "",
          polishedText,
        })
      ).id,
    title,
    polishedText,
  );
}

/** The inbox, from whatever screen a test before left open. */
const home = async (app) => {
  if ((await app.driver.executeScript("return location.hash")) !== "#/")
    await goTo(app, "Inbox", "#/");
};

const goTo = async (app, rail, hash) => {
  await click(
    app,
    By.css(`nav[aria-label='Main'] button[aria-label='${rail}']`),
  );
  await waitFor(
    async () =>
      (await app.driver.executeScript("return location.hash")) === hash,
    `the route ${hash}`,
  );
};

describe("flows across screens", { timeout: 900_000 }, () => {
  let app;

  before(async () => {
    app = await launchReady({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } });
    await waitFor(
      async () => (await shownTitle(app)) !== null,
      "the first entry shown",
    );
  });
  after(async () => {
    await app?.close();
  });

  test("the microphone chosen in the settings records; a missing one gives way to the default, said once", async () => {
    // The mock devices as the settings list them.
    await app.invoke("test_activate_menu", { id: "open-settings" });
    await click(app, css("[data-testid='settings-nav-audio-transcription']"));
    await click(app, css("#microphone"));
    const options = await waitFor(async () => {
      const texts = await app.inPage(async () =>
        [...document.querySelectorAll("[role='option']")].map(
          (option) => option.textContent,
        ),
      );
      return texts.length > 2 && texts;
    }, "the microphones listed");
    const chosen = options.at(-1);
    assert.notEqual(chosen, "Default System Microphone");
    await click(
      app,
      By.xpath(`//*[@role='option'][normalize-space(.)="${chosen}"]`),
    );
    await waitFor(
      async () =>
        (await app.inPage(
          async () => document.querySelector("#microphone").textContent,
        )) === chosen,
      "the chosen microphone shown",
    );
    const chosenId = await waitFor(async () => {
      const config = await app.inPage(async () =>
        window.electronAPI.settings.get("audio_config"),
      );
      return config?.microphoneId !== "default" && config?.microphoneId;
    }, "the choice stored");

    await goTo(app, "Inbox", "#/");
    const entryId = await newTitledEntry(app, "Chosen microphone");
    await reloadPage(app);
    await openEntry(app, "Chosen microphone");
    await watchMicrophones(app);
    assert.equal(await watching(app), true);
    await dictate(app);
    // Stored before the page starts again.
    await waitFor(async () => {
      const note = (await storedEntry(app, entryId)).polishedText;
      return note.includes(SCRIPTED_TEXT) && !note.includes("audio-recorder");
    }, "the note stored");
    assert.deepEqual(await microphonesOpened(app), [
      { asked: chosenId, label: chosen },
    ]);
    assert.equal((await takesOf(app, entryId)).files.length, 1);

    // The device is gone (unplugged since it was chosen): the default one records, and it is said once.
    await app.inPage(async () => {
      const settings = window.electronAPI.settings;
      const config = await settings.get("audio_config");
      await settings.set("audio_config", {
        ...config,
        microphoneId: "unplugged-usb-microphone",
      });
    });
    await reloadPage(app);
    await openEntry(app, "Chosen microphone");
    await watchMicrophones(app);
    await dismissToasts(app);
    await dictate(app, () => waitForToast(app, MIC_MISSING));
    const opened = await microphonesOpened(app);
    assert.equal(opened.length, 2, JSON.stringify(opened));
    assert.deepEqual(opened[0], {
      asked: "unplugged-usb-microphone",
      failed: "OverconstrainedError",
    });
    assert.equal(opened[1].asked, null);
    assert.ok(opened[1].label, "the default microphone answered");

    // Said once: the next recording from the default tells nothing again (the toast would stand for
    // seconds from the start).
    await dismissToasts(app);
    await dictate(app, async () =>
      assert.ok(
        !(await toastTexts(app)).some((text) => MIC_MISSING.test(text)),
      ),
    );
    assert.equal((await takesOf(app, entryId)).files.length, 3);

    await app.inPage(async () => {
      const settings = window.electronAPI.settings;
      const config = await settings.get("audio_config");
      await settings.set("audio_config", {
        ...config,
        microphoneId: "default",
      });
    });
  });

  test("leaving an entry mid-recording puts the take into that entry's note and frees the microphone", async () => {
    await home(app);
    const leftId = await newTitledEntry(app, "Left mid-recording");
    const nextId = await newTitledEntry(app, "Opened meanwhile");
    await reloadPage(app);
    await openEntry(app, "Left mid-recording");
    await focusNoteEnd(app);
    await keys(app, "Said before.");
    await ctrlJ(app);
    await waitForRecorders(app, ["recording"], "recording");
    await waitFor(
      async () => /00:0[2-9]/.test((await recorderBlocks(app))[0]?.text ?? ""),
      "two seconds recorded",
    );

    await openEntry(app, "Opened meanwhile");
    await dismissToasts(app);
    // The microphone is free at once: Ctrl+J records here, with no "still in progress".
    await focusNoteEnd(app);
    await ctrlJ(app);
    await waitForRecorders(
      app,
      ["recording"],
      "recording in the entry opened meanwhile",
    );
    assert.ok(
      !(await toastTexts(app)).some((text) => /still in progress/.test(text)),
    );
    await waitFor(
      async () => /00:0[1-9]/.test((await recorderBlocks(app))[0]?.text ?? ""),
      "a second recorded here",
    );
    await ctrlJ(app);

    // The left entry's take is stored and transcribed into its note while another entry is open.
    await waitFor(
      async () => {
        const note = (await storedEntry(app, leftId)).polishedText;
        return (
          !note.includes("audio-recorder") &&
          note.includes(SCRIPTED_TEXT) &&
          note
        );
      },
      "the transcript in the left entry's stored note",
      TRANSCRIPT_MS,
    );
    assert.equal((await takesOf(app, leftId)).files.length, 1);

    await until_(
      app,
      async () => (await noteBlocks(app)).includes(SCRIPTED_TEXT),
      "the transcript in the entry opened meanwhile",
      TRANSCRIPT_MS,
    );
    assert.equal((await takesOf(app, nextId)).files.length, 1);

    // Back in the left entry: its text in place of the block, and no recorder left behind.
    await openEntry(app, "Left mid-recording");
    await waitFor(async () => {
      const blocks = await noteBlocks(app);
      return (
        blocks[0] === "Said before." &&
        blocks[1] === SCRIPTED_TEXT &&
        blocks.every((block) => typeof block === "string")
      );
    }, "the left entry's note with its transcript");
  });

  test("after a search, Templates and back: the box still holds the text its results answer", async () => {
    await home(app);
    await newTitledEntry(app, "Shopping", "<p>buy quinces at the market</p>");
    await reloadPage(app);
    await showList(app);
    const box = await app.driver.findElement(
      css("input[placeholder='Search...']"),
    );
    await box.click();
    await box.sendKeys("quinces");
    const snippetShown = () =>
      app.inPage(async () =>
        [
          ...document.querySelectorAll(
            "button[aria-label^='Open entry'] ~ .line-clamp-2",
          ),
        ].some((snippet) => snippet.textContent.includes("quinces")),
      );
    await waitFor(snippetShown, "the search's snippet under its row");

    await goTo(app, "Templates", "#/templates");
    await goTo(app, "Inbox", "#/");
    await showList(app);
    await waitFor(async () => {
      const value = await app.driver
        .findElement(css("input[placeholder='Search...']"))
        .getAttribute("value");
      return value === "quinces";
    }, "the search text back in its box");
    assert.equal(await snippetShown(), true);
    const rows = await app.inPage(async () =>
      [...document.querySelectorAll("button[aria-label^='Open entry']")].map(
        (row) => row.getAttribute("aria-label"),
      ),
    );
    assert.deepEqual(rows, ["Open entry Shopping"]);
  });

  test('the tag picker says "No tags yet." only when it has nothing to offer or create', async () => {
    await home(app);
    await newTitledEntry(app, "First tagged");
    await newTitledEntry(app, "Second tagged");
    await reloadPage(app);
    const pickerText = () =>
      app.inPage(
        async () =>
          document.querySelector("[cmdk-list]")?.innerText.trim() ?? null,
      );
    const openPicker = async () => {
      await click(app, buttonText("Add tag"));
      return app.driver.wait(
        until.elementLocated(css("input[placeholder='Search or create tag…']")),
        WAIT_MS,
      );
    };
    const addTag = async (tag) => {
      const search = await openPicker();
      await search.sendKeys(tag);
      await click(
        app,
        By.xpath(`//*[@cmdk-item][normalize-space(.)="Create tag: ${tag}"]`),
      );
      // The picker's own "Create tag: …" row holds the word too: the entry's chip is waited for.
      await waitFor(
        async () =>
          (
            await app.inPage(async () =>
              [...document.querySelectorAll("[data-slot='tag-chip']")].map(
                (chip) => chip.textContent,
              ),
            )
          ).includes(tag),
        `the tag ${tag} shown`,
      );
    };
    const closePicker = async () => {
      await keys(app, Key.ESCAPE);
      await waitFor(
        async () => (await pickerText()) === null,
        "the picker closed",
      );
    };

    // No tag anywhere yet.
    const liveTags = (await storedEntries(app)).flatMap((entry) =>
      entry.status === "deleted" ? [] : JSON.parse(entry.tags || "[]"),
    );
    await openEntry(app, "First tagged");
    if (liveTags.length === 0) {
      await openPicker();
      await waitFor(
        async () => (await pickerText()) === "No tags yet.",
        "No tags yet.",
      );
      await closePicker();
    }
    await addTag("Work");

    await openEntry(app, "Second tagged");
    await addTag("Home");
    // "home" hides every offered tag, and the entry has it already: nothing to create either.
    const search = await openPicker();
    await search.sendKeys("home");
    await waitFor(
      async () => (await pickerText()) === "No matching tags.",
      "the search's empty text",
    );
    await keys(
      app,
      Key.BACK_SPACE,
      Key.BACK_SPACE,
      Key.BACK_SPACE,
      Key.BACK_SPACE,
    );
    await waitFor(
      async () => (await pickerText())?.includes("Work"),
      "Work offered again",
    );
    await closePicker();
  });

  test("Templates opened mid-recording keeps the take: back in the entry it is listed with its transcript, which is in the note", async () => {
    await home(app);
    const id = await newTitledEntry(app, "Recorded then Templates");
    await reloadPage(app);
    await openEntry(app, "Recorded then Templates");
    await focusNoteEnd(app);
    await ctrlJ(app);
    await waitForRecorders(app, ["recording"], "recording");
    await waitFor(
      async () => /00:0[2-9]/.test((await recorderBlocks(app))[0]?.text ?? ""),
      "two seconds recorded",
    );

    await goTo(app, "Templates", "#/templates");
    // The entry page has given way to the Templates screen.
    await waitFor(
      async () =>
        app.inPage(
          async () =>
            [...document.querySelectorAll("main h1")].some(
              (heading) => heading.textContent === "Templates",
            ) && !document.querySelector("[data-pane='note']"),
        ),
      "the Templates screen in place of the entry",
    );
    await goTo(app, "Inbox", "#/");
    await openEntry(app, "Recorded then Templates");
    await click(app, buttonText("Transcript"));
    const pane = await app.driver.findElement(css("[data-pane='transcript']"));
    await until_(
      app,
      async () => {
        const shown = await pane.getText();
        return /Take 1/.test(shown) && shown.includes(SCRIPTED_TEXT);
      },
      "the take listed with its transcript",
      TRANSCRIPT_MS,
    );
    assert.doesNotMatch(await pane.getText(), /Take 2/);
    assert.equal((await takesOf(app, id)).files.length, 1);
    await click(app, buttonText("Note"));
    await until_(
      app,
      async () => {
        const blocks = await noteBlocks(app);
        return (
          blocks[0] === SCRIPTED_TEXT &&
          blocks.every((block) => typeof block === "string")
        );
      },
      "the transcript in the recorder block's place",
    );
  });
});

describe(
  "the usage-data answer on the onboarding",
  { timeout: 300_000 },
  () => {
    let app;
    let db;
    const sql = async (query) => {
      const res = await app.invoke("plugin:sql|execute", {
        db,
        query,
        values: [],
      });
      assert.equal(res.ok, true, `${query}: ${JSON.stringify(res.error)}`);
    };

    before(async () => {
      app = await launchReady();
      db = (await app.invoke("db_url")).value;
      // Not answered yet, and the disk refuses the answer.
      await sql("DELETE FROM settings WHERE key = 'telemetry_enabled'");
      await sql(`CREATE TRIGGER refuse_answer_insert BEFORE INSERT ON settings
      WHEN NEW.key = 'telemetry_enabled' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END`);
      await sql(`CREATE TRIGGER refuse_answer_update BEFORE UPDATE ON settings
      WHEN NEW.key = 'telemetry_enabled' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END`);
      await app.reload();
    });
    after(async () => {
      await app?.close();
    });

    test('a failed save shows "Saving..." then its error on the usage screen; a save that works leaves', async () => {
      const screen = () =>
        app.inPage(async () => ({
          hash: location.hash,
          screen: document
            .querySelector("[data-onboarding-screen]")
            ?.getAttribute("data-onboarding-screen"),
          alert: document.querySelector("[role='alert']")?.textContent ?? null,
          seen: window.__seen ?? [],
        }));
      await waitFor(
        async () => (await screen()).screen === "telemetry",
        "the usage-data question",
      );
      // Everything the page shows from here on, as it changes.
      await app.inPage(async () => {
        window.__seen = [];
        const note = () => {
          const shown = {
            hash: location.hash,
            buttons: [...document.querySelectorAll("button")]
              .map((b) => b.textContent)
              .join("|"),
          };
          const last = window.__seen.at(-1);
          if (
            !last ||
            last.hash !== shown.hash ||
            last.buttons !== shown.buttons
          )
            window.__seen.push(shown);
        };
        note();
        new MutationObserver(note).observe(document.body, {
          subtree: true,
          childList: true,
          characterData: true,
        });
        window.addEventListener("hashchange", note);
      });

      await click(app, buttonText("Share usage data"));
      const failed = await waitFor(async () => {
        const now = await screen();
        return now.alert !== null && now;
      }, "the error on the usage screen");
      assert.equal(failed.screen, "telemetry");
      assert.equal(failed.hash, "#/onboarding");
      assert.ok(failed.alert.trim() !== "");
      assert.ok(
        failed.seen.some((shown) => shown.buttons.includes("Saving...")),
        JSON.stringify(failed.seen),
      );
      // The inbox never showed meanwhile.
      assert.ok(
        failed.seen.every((shown) => shown.hash === "#/onboarding"),
        JSON.stringify(failed.seen),
      );
      assert.equal(
        await app.inPage(async () =>
          window.electronAPI.settings.get("telemetry_enabled"),
        ),
        null,
      );
      // The buttons are there to try again.
      assert.equal(
        await app.driver.findElement(buttonText("Not now")).isEnabled(),
        true,
      );

      await sql("DROP TRIGGER refuse_answer_insert");
      await sql("DROP TRIGGER refuse_answer_update");
      await click(app, buttonText("Not now"));
      await waitForInbox(app);
      assert.equal(
        await app.inPage(async () =>
          window.electronAPI.settings.get("telemetry_enabled"),
        ),
        false,
      );
    });
  },
);
