// The window at the sizes the program allows, driven by clicks and keys: the entry list opens and closes
// in a narrow window, Ctrl+B is bold in the note and the list's toggle elsewhere, the note keeps a
// readable column beside the open list, and header buttons keep their words where they fit.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  By,
  byTitle,
  chord,
  click,
  focusNoteEnd,
  Key,
  keys,
  newEntry,
  storedEntry,
  until,
  waitFor,
  WAIT_MS,
} from "./entry-page-support.mjs";
import { withTimeout } from "./harness.mjs";
import { launchReady } from "./ready.mjs";

const TOGGLE = By.xpath(
  '//main//header//button[normalize-space(.)="Toggle Sidebar"]',
);

async function setSize(app, width, height) {
  await withTimeout(
    app.driver.manage().window().setRect({ width, height }),
    10_000,
    "resize",
  );
  await waitFor(
    async () => (await app.inPage(async () => window.innerWidth)) === width,
    `the page ${width} px wide`,
  );
}

/** What a user sees of the layout: the list's drawn width and the two reading columns. */
const layout = (app) =>
  app.inPage(async () => {
    const width = (selector) => {
      const el = document.querySelector(selector);
      return el ? Math.round(el.getBoundingClientRect().width) : 0;
    };
    // The search box counts as shown when the list's drawn area holds it whole.
    const panel = document.querySelector("[data-slot='entry-list-panel']");
    const search = panel?.querySelector("input[placeholder='Search...']");
    const panelRect = panel?.getBoundingClientRect();
    const searchRect = search?.getBoundingClientRect();
    return {
      list: width("[data-slot='entry-list-panel']"),
      searchShown:
        !!searchRect &&
        searchRect.width > 0 &&
        searchRect.left >= panelRect.left &&
        searchRect.right <= panelRect.right,
      note: width("[data-panel-id='entry-editor']"),
      marglets: width("[data-panel-id='entry-marglets']"),
      margletsToggle:
        document.querySelector("main header button[title^='Hide Marglets']") !==
        null
          ? "Hide Marglets"
          : "Show Marglets",
    };
  });

/** Waits until the list has settled open (drawn at its full width) or closed. */
async function listSettles(app, open) {
  return waitFor(
    async () => {
      const now = await layout(app);
      const settled = open
        ? now.list >= 290 && now.searchShown
        : now.list === 0;
      return settled && now;
    },
    `the entry list ${open ? "open" : "closed"}`,
  );
}

describe(
  "narrow windows, shortcuts and header buttons",
  { timeout: 300_000 },
  () => {
    let app;
    let entry;

    before(async () => {
      app = await launchReady();
      entry = await newEntry(app);
    });
    after(async () => {
      await app?.close();
    });

    test("at 700 × 600 the list opens and closes by its toggle and by Ctrl+B", async () => {
      await setSize(app, 700, 600);
      const start = await listSettles(app, false);
      assert.equal(start.searchShown, false);

      await click(app, TOGGLE);
      await listSettles(app, true);
      // The toggle keeps the focus: the key goes to the window, not to a text.
      await chord(app, Key.CONTROL, "b");
      await listSettles(app, false);
      await chord(app, Key.CONTROL, "b");
      await listSettles(app, true);
      await click(app, TOGGLE);
      await listSettles(app, false);
    });

    test("Ctrl+B in the note makes the selection bold and leaves the list as it is", async () => {
      await setSize(app, 1024, 700);
      await listSettles(app, false);
      await focusNoteEnd(app);
      await keys(app, "bold words");
      await chord(app, Key.SHIFT, Key.HOME);
      await chord(app, Key.CONTROL, "b");
      await waitFor(
        async () =>
          (await storedEntry(app, entry.id)).polishedText ===
          "<p><strong>bold words</strong></p>",
        "the bold note saved",
      );
      assert.equal((await layout(app)).list, 0, "the list stays closed");

      // Open, the list stays open too.
      await click(app, TOGGLE);
      await listSettles(app, true);
      await focusNoteEnd(app);
      await chord(app, Key.SHIFT, Key.HOME);
      await chord(app, Key.CONTROL, "b");
      await waitFor(
        async () =>
          (await storedEntry(app, entry.id)).polishedText ===
          "<p>bold words</p>",
        "the plain note saved",
      );
      const open = await layout(app);
      assert.ok(open.list >= 290 && open.searchShown, JSON.stringify(open));
      await click(app, TOGGLE);
      await listSettles(app, false);
    });

    test("at 640 × 480 the open list folds the marglets away; showing them makes room for both", async () => {
      await setSize(app, 640, 480);
      const closed = await listSettles(app, false);
      assert.equal(closed.margletsToggle, "Hide Marglets");
      assert.ok(
        closed.note >= 240 && closed.marglets >= 240,
        JSON.stringify(closed),
      );

      await click(app, TOGGLE);
      const open = await waitFor(async () => {
        const now = await listSettles(app, true);
        return now.marglets === 0 && now;
      }, "the marglets folded");
      assert.equal(open.margletsToggle, "Show Marglets");
      assert.ok(open.note >= 240, JSON.stringify(open));

      // Their toggle brings them back and closes the list for the room.
      await click(app, byTitle("Show Marglets"));
      const both = await waitFor(async () => {
        const now = await listSettles(app, false);
        return now.marglets >= 240 && now;
      }, "the marglets back");
      assert.equal(both.margletsToggle, "Hide Marglets");
      assert.ok(both.note >= 240, JSON.stringify(both));

      // The list again: the marglets fold again; closed, they come back as they were.
      await chord(app, Key.CONTROL, "b");
      await waitFor(
        async () => (await listSettles(app, true)).marglets === 0,
        "folded again",
      );
      await chord(app, Key.CONTROL, "b");
      await waitFor(
        async () => (await listSettles(app, false)).marglets >= 240,
        "back again",
      );
    });

    test("at 1024 × 700 with the list open the settings header shows its buttons' words; Help has no dead toggle", async () => {
      await setSize(app, 1024, 700);
      await click(app, TOGGLE);
      await listSettles(app, true);

      const headerWords = () =>
        app.inPage(async () =>
          // The words as drawn: a label shrunk to a pixel for screen readers does not count.
          [...document.querySelectorAll("main header button")].map((b) =>
            [...b.querySelectorAll("span")]
              .filter((span) => span.getBoundingClientRect().width > 20)
              .map((span) => span.textContent.trim())
              .join(" "),
          ),
        );
      /** Waits until the header's buttons show these words ("" for a button showing its icon only). */
      const headerShows = async (expected, what) => {
        let last;
        try {
          await waitFor(async () => {
            last = await headerWords();
            return JSON.stringify(last) === JSON.stringify(expected);
          }, what);
        } catch {
          assert.deepEqual(last, expected, what);
        }
      };
      await click(app, By.css("[aria-label='Settings']"));
      await click(app, By.css("[data-testid='settings-nav-models']"));
      await headerShows(["Add Provider", "Add Model"], "the models header");
      await click(
        app,
        By.css("[data-testid='settings-nav-audio-transcription']"),
      );
      await headerShows(["Add Provider", "Add Model"], "the audio header");

      // Narrower, the words stay while they fit and fold only when they do not; the buttons keep
      // their names.
      await click(app, By.css("[data-testid='settings-nav-models']"));
      await setSize(app, 800, 700);
      await headerShows(
        ["Add Provider", "Add Model"],
        "the models header at 800 px",
      );
      await setSize(app, 640, 480);
      await headerShows(["", ""], "the models header at 640 px");
      await click(app, By.css("main header button[title='Add Provider']"));
      await app.driver.wait(
        until.elementLocated(By.css("[role='dialog']")),
        WAIT_MS,
      );
      await keys(app, Key.ESCAPE);
      await setSize(app, 1024, 700);
      await headerShows(
        ["Add Provider", "Add Model"],
        "the models header back at 1024 px",
      );

      await click(app, By.css("[aria-label='Help']"));
      await waitFor(
        async () =>
          (await app.inPage(
            async () => document.querySelector("main h1")?.textContent,
          )) === "Help",
        "the help page",
      );
      assert.deepEqual(
        await app.inPage(async () =>
          [...document.querySelectorAll("main button")]
            .map((b) => b.textContent.trim())
            .filter((t) => t === "Toggle Sidebar"),
        ),
        [],
      );
      // Back on the inbox the list is as it was left.
      await click(app, By.css("[aria-label='Inbox']"));
      await listSettles(app, true);
    });
  },
);
