// The marglets panel beside the entry in the running program: a template's marglet streamed from the
// real llama-server with the test model, kept over a restart, run again and deleted; an empty entry;
// a run cut off by the program's end; model replies that try to run code or leave the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";
import {
  byLabel,
  click,
  css,
  focusNoteEnd,
  keys,
  newEntry,
  openEntry,
  pickTemplate,
  reloadPage,
  sleep,
  startChatServer,
  storedEntry,
  useChatServer,
  useLocalModel,
  waitFor,
} from "./entry-page-support.mjs";
import { TEST_MODEL_REPLY } from "./ai-setup.mjs";
import { launchReady, waitForInbox } from "./ready.mjs";

const NOTE = "hello world this is a test of the marglets beside the note";

/** What the panel shows: the tabs, the elapsed time while loading, the result or the failure. */
const panel = (app) =>
  app.inPage(async () => {
    const tabs = [
      ...document.querySelectorAll(
        "[role='tablist'][aria-label='Marglets'] [role='tab']",
      ),
    ];
    const result = document.querySelector("[data-testid='marglet-result']");
    const failed = [...document.querySelectorAll("h2")].find(
      (h) => h.textContent === "Generation Failed",
    );
    return {
      tabs: tabs.map((tab) => tab.textContent),
      elapsed:
        document.querySelector("[data-testid='marglet-elapsed']")
          ?.textContent ?? null,
      result: result?.textContent ?? null,
      error: failed
        ? failed.parentElement.querySelector("p")?.textContent
        : null,
      empty: [...document.querySelectorAll("h2")].some(
        (h) => h.textContent === "No marglets yet",
      ),
    };
  });

const storedMarglets = (app, entryId) =>
  app.inPage(
    async (id) =>
      (await window.electronAPI.marglets.getByEntryId(id)).map(
        ({ status, result, error }) => ({
          status,
          result,
          error: error ?? null,
        }),
      ),
    entryId,
  );

/** Notes every elapsed time and every result text the panel shows from now on. */
const watchPanel = (app) =>
  app.inPage(async () => {
    const seen = (window.__PANEL_SEEN__ = { elapsed: [], results: [] });
    const note = () => {
      const elapsed = document.querySelector(
        "[data-testid='marglet-elapsed']",
      )?.textContent;
      if (elapsed && seen.elapsed.at(-1) !== elapsed)
        seen.elapsed.push(elapsed);
      const result = document.querySelector(
        "[data-testid='marglet-result']",
      )?.textContent;
      if (result && seen.results.at(-1) !== result) seen.results.push(result);
    };
    window.__PANEL_OBSERVER__?.disconnect();
    window.__PANEL_OBSERVER__ = new MutationObserver(note);
    window.__PANEL_OBSERVER__.observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
    note();
  });
const panelSeen = (app) => app.inPage(async () => window.__PANEL_SEEN__);

/** A new entry whose note holds `text`, saved. */
async function entryWithNote(app, text) {
  const { id } = await newEntry(app);
  if (text) {
    await focusNoteEnd(app);
    await keys(app, text);
    await waitFor(
      async () =>
        (await storedEntry(app, id)).polishedText === `<p>${text}</p>`,
      "the note saved",
    );
  }
  return id;
}

describe("the marglets panel", { timeout: 600_000 }, () => {
  let app;
  let chat;
  let reply = () => "";

  /** The program again on the same data, as after quitting and starting it. */
  async function restart() {
    const dirs = app.dirs;
    const env = app.env;
    await app.close({ keepDirs: true });
    app = await launch({
      dirs,
      env: {
        MARGLETS_TEST_OPEN_LOG: env.MARGLETS_TEST_OPEN_LOG,
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      },
    });
    await waitForInbox(app);
  }

  before(async () => {
    chat = await startChatServer((request) => reply(request));
    app = await launchReady({
      env: (dirs) => ({
        MARGLETS_TEST_OPEN_LOG: path.join(dirs.root, "opened.txt"),
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      }),
    });
  });
  after(async () => {
    await app?.close();
    await chat?.close();
  });

  test("Universal Summary: loading from 0.0s, streamed, done, and still done after a restart; a run cut off by the end reads interrupted", async () => {
    const summaryEntry = await entryWithNote(app, NOTE);
    await watchPanel(app);
    await pickTemplate(app, "Universal Summary");
    await waitFor(
      async () => (await panel(app)).result === TEST_MODEL_REPLY,
      "the marglet",
      120_000,
    );
    const seen = await panelSeen(app);
    // The clock starts with the run. Its first figure counts from the row's creation, which is
    // stored to the second, so on a busy machine it may read up to a second. The local model may
    // answer before it ticks: the run below, which never gets an answer, shows it counting.
    assert.match(seen.elapsed[0], /^[01]\.\ds$/);
    assert.ok(
      seen.results.length > 1,
      `streamed in pieces: ${JSON.stringify(seen.results)}`,
    );
    assert.ok(TEST_MODEL_REPLY.startsWith(seen.results[0]));
    assert.deepEqual((await panel(app)).tabs, ["Universal Summary"]);
    const stored = await waitFor(async () => {
      const rows = await storedMarglets(app, summaryEntry);
      return rows[0]?.status === "done" && rows;
    }, "stored done");
    assert.deepEqual(stored, [
      { status: "done", result: TEST_MODEL_REPLY, error: null },
    ]);

    // A second entry's run at a server that never answers, cut off by the program's end.
    reply = () => ({ hang: true });
    await useChatServer(app, chat, ["marglet"]);
    await reloadPage(app);
    const cutOff = await entryWithNote(app, NOTE);
    await pickTemplate(app, "Universal Summary");
    const started = await waitFor(
      async () => (await panel(app)).elapsed,
      "loading",
    );
    await waitFor(async () => {
      const { elapsed } = await panel(app);
      return /^\d+\.\ds$/.test(elapsed) && elapsed !== started;
    }, `the clock counting on from ${started}`);
    await waitFor(async () => chat.requests.length > 0, "the request sent");
    assert.deepEqual(
      (await storedMarglets(app, cutOff)).map((m) => m.status),
      ["loading"],
    );

    await restart();
    await useLocalModel(app, ["marglet"]);
    // Both entries hold the same note, so the model may have given them the same title.
    await app.inPage(
      async (titles) => {
        for (const [id, title] of titles)
          await window.electronAPI.entries.update(id, { title });
      },
      [
        [summaryEntry, "Summarised"],
        [cutOff, "Cut off"],
      ],
    );
    await reloadPage(app);
    await openEntry(app, "Summarised");
    await waitFor(
      async () => (await panel(app)).result === TEST_MODEL_REPLY,
      "the marglet after the restart",
    );
    assert.deepEqual(
      (await storedMarglets(app, summaryEntry)).map((m) => m.status),
      ["done"],
    );
    await openEntry(app, "Cut off");
    await waitFor(
      async () => (await panel(app)).error === "Generation was interrupted.",
      "the interrupted run",
    );
    assert.deepEqual(await storedMarglets(app, cutOff), [
      { status: "error", result: "", error: "Generation was interrupted." },
    ]);
  });

  test("re-run and delete", async () => {
    const id = await entryWithNote(app, NOTE);
    await pickTemplate(app, "Universal Summary");
    await waitFor(
      async () => (await panel(app)).result === TEST_MODEL_REPLY,
      "the marglet",
      120_000,
    );
    await watchPanel(app);
    await click(app, byLabel("Re-Run Analysis"));
    await waitFor(
      async () => (await panelSeen(app)).elapsed.length > 0,
      "loading again",
    );
    await waitFor(
      async () => (await panel(app)).result === TEST_MODEL_REPLY,
      "run again",
      120_000,
    );
    // The whole reply shows before the run is stored as done.
    await waitFor(async () => {
      assert.deepEqual(
        (await storedMarglets(app, id)).map((m) => m.status),
        ["done"],
      );
      return true;
    }, "stored done");
    await click(app, byLabel("Delete Marglet"));
    await waitFor(async () => (await panel(app)).empty, "the empty panel");
    await waitFor(async () => {
      assert.deepEqual(await storedMarglets(app, id), []);
      return true;
    }, "the marglet deleted from the store");
  });

  test("an entry without text tells that the transcript is empty", async () => {
    const id = await entryWithNote(app, "");
    await pickTemplate(app, "Universal Summary");
    const text =
      "Cannot generate marglet: transcript is empty. Please add content to the entry first.";
    await waitFor(
      async () => (await panel(app)).error === text,
      "the failure",
    );
    await waitFor(async () => {
      assert.deepEqual(await storedMarglets(app, id), [
        { status: "error", result: "", error: text },
      ]);
      return true;
    }, "the failure stored");
  });

  test("hostile replies stay inert; a link in a marglet opens in the default browser, never in the window", async () => {
    reply = () => ({
      chunks: [
        "## Notes\n\n",
        '<script>document.title="pwned"</script>\n\n',
        '<img src="x" onerror="document.title=\'pwned\'">\n\n',
        "[run](javascript:document.title='pwned') and ",
        "[the site](https://example.com/page)\n",
      ],
      delayMs: 20,
    });
    await useChatServer(app, chat, ["marglet"]);
    await reloadPage(app);
    try {
      await entryWithNote(app, NOTE);
      await pickTemplate(app, "Universal Summary");
      await waitFor(
        async () => /the site/.test((await panel(app)).result ?? ""),
        "the reply shown",
      );
      const rendered = await app.inPage(async () => {
        const result = document.querySelector("[data-testid='marglet-result']");
        const risky = [...result.querySelectorAll("*")].filter(
          (el) =>
            ["script", "img", "iframe"].includes(el.localName) ||
            [...el.attributes].some(
              (a) => a.name.startsWith("on") || /javascript:/i.test(a.value),
            ),
        );
        return {
          risky: risky.map((el) => el.outerHTML),
          title: document.title,
        };
      });
      assert.deepEqual(rendered, { risky: [], title: "Marglets" });

      const before = await app.inPage(async () => location.href);
      const opened = () => {
        const log = app.env.MARGLETS_TEST_OPEN_LOG;
        return fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "";
      };
      await click(app, css("[data-testid='marglet-result'] a[href^='https:']"));
      await waitFor(
        async () => opened() === "https://example.com/page\n",
        "the address handed to the default browser",
      );
      assert.equal(await app.inPage(async () => location.href), before);
      assert.equal(await app.driver.getTitle(), "Marglets");
      assert.equal((await app.driver.getAllWindowHandles()).length, 1);
      await click(app, css("[data-testid='marglet-result'] a"));
      await sleep(500);
      assert.equal(await app.inPage(async () => location.href), before);
      assert.equal(await app.driver.getTitle(), "Marglets");
      assert.equal(opened(), "https://example.com/page\n");
    } finally {
      await useLocalModel(app, ["marglet"]);
    }
  });
});
