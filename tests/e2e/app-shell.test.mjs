// The app shell in the running program: the onboarding gate, the routes, the app menu's commands, the
// theme, the silenced console and the panel shown when the database cannot be opened.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch, waitFor } from "./harness.mjs";
import { launchReady } from "./ready.mjs";

// The rail's items with the routes they stand for; one is highlighted for the route shown.
const RAIL = [
  ["Inbox", (path) => path === "/"],
  ["Templates", (path) => path === "/templates"],
  ["Help", (path) => path.startsWith("/help")],
  ["Settings", (path) => path.startsWith("/settings")],
];

/** What the window shows of the route: the fragment, the onboarding or the shell, the rail's highlight. */
const routeState = (app) =>
  app.inPage(async () => {
    const main = document.querySelector("main");
    return {
      hash: location.hash,
      onboarding: document.querySelector("[data-onboarding-screen]") !== null,
      sidebar: document.querySelector("nav[aria-label='Main']") !== null,
      mainEmpty: main !== null && main.children.length === 0,
      highlighted:
        document
          .querySelector("nav[aria-label='Main'] [data-active='true']")
          ?.getAttribute("aria-label") ?? null,
    };
  });

/** Waits until the window shows the route of `hash`: its page drawn, not only the fragment set. */
function settlesOn(app, hash) {
  const path = hash.slice(1);
  const drawn = (state) =>
    hash === "#/onboarding"
      ? state.onboarding && !state.sidebar
      : state.sidebar &&
        state.highlighted === (RAIL.find(([, covers]) => covers(path))?.[0] ?? null);
  return waitFor(async () => {
    const state = await routeState(app);
    if (state.hash !== hash || !drawn(state)) throw new Error(JSON.stringify(state));
    return state;
  }, `the route ${hash} shown`);
}

/** Sets the route as a link would and waits for the shell to settle on `expected`. */
async function visit(app, route, expected = `#${route}`) {
  await app.inPage(async (route) => {
    location.hash = `#${route}`;
  }, route);
  return settlesOn(app, expected);
}

/** Activates an app-menu item. */
async function menu(app, id) {
  const answer = await app.invoke("test_activate_menu", { id });
  assert.equal(answer.ok, true, JSON.stringify(answer));
}

const entryCount = (app) =>
  app.inPage(async () => (await window.electronAPI.entries.getAll()).length);

function dialogFiles(dirs) {
  const files = {
    answers: path.join(dirs.root, "answers.jsonl"),
    dialogs: path.join(dirs.root, "dialogs.jsonl"),
  };
  fs.writeFileSync(files.answers, "");
  return files;
}

/** The dialogs the program has asked the answer queue for, oldest first. */
const dialogsAsked = (files) =>
  fs.existsSync(files.dialogs)
    ? fs
        .readFileSync(files.dialogs, "utf8")
        .trim()
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line))
    : [];

describe("before the onboarding is done", { timeout: 120_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
    // The store has loaded: a gated route has gone to the onboarding.
    await settlesOn(app, "#/onboarding");
  });
  after(async () => {
    await app?.close();
  });

  test("gated routes show the onboarding; settings and unknown paths do not", async () => {
    const cases = [
      ["/", { hash: "#/onboarding", sidebar: false }],
      ["/templates", { hash: "#/onboarding", sidebar: false }],
      ["/templates/new", { hash: "#/onboarding", sidebar: false }],
      ["/templates/abc", { hash: "#/onboarding", sidebar: false }],
      ["/help", { hash: "#/onboarding", sidebar: false }],
      ["/inline-recorder-preview", { hash: "#/onboarding", sidebar: false }],
      ["/settings", { hash: "#/settings/general", sidebar: true }],
      ["/settings/general", { hash: "#/settings/general", sidebar: true }],
      ["/nowhere", { hash: "#/nowhere", sidebar: true, mainEmpty: true }],
    ];
    for (const [route, expected] of cases) {
      const state = await visit(app, route, expected.hash);
      assert.deepEqual(
        Object.fromEntries(
          Object.keys(expected).map((key) => [key, state[key]]),
        ),
        expected,
        route,
      );
    }
  });

  test("a new entry from the menu is created on the onboarding, which stays", async () => {
    await visit(app, "/onboarding");
    const before = await entryCount(app);
    await menu(app, "new-entry");
    await waitFor(async () => (await entryCount(app)) === before + 1, "the new entry");
    await settlesOn(app, "#/onboarding");
  });

  test("console.log and console.info say nothing; warnings still do; errors also reach the log file", async () => {
    const probe = `page error probe ${Date.now()}`;
    const consoleState = await app.inPage(
      async (probe) => ({
        log: String(console.log).includes("[native code]"),
        info: String(console.info).includes("[native code]"),
        warn: String(console.warn).includes("[native code]"),
        returns: console.log("x") === undefined && console.error(probe) === undefined,
      }),
      probe,
    );
    assert.deepEqual(consoleState, { log: false, info: false, warn: true, returns: true });
    const logFile = path.join(app.dirs.logDir, "Marglets.log");
    const line = await waitFor(
      () => fs.readFileSync(logFile, "utf8").split("\n").find((text) => text.includes(probe)),
      "the page's error line in the log file",
    );
    assert.match(line, /\[marglets::page\]\[ERROR\]/);
  });
});

describe("a ready program", { timeout: 180_000 }, () => {
  let app;
  let files;
  before(async () => {
    app = await launchReady({
      env: (dirs) => {
        files = dialogFiles(dirs);
        return {
          MARGLETS_TEST_DIALOG_ANSWERS: files.answers,
          MARGLETS_TEST_DIALOG_LOG: files.dialogs,
        };
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  test("the app menu's seven commands", async () => {
    const cases = [
      ["open-settings", "/", "#/settings/general"],
      ["check-for-updates", "/templates", "#/settings/general"],
      ["navigate-templates", "/", "#/templates"],
      ["navigate-inbox", "/templates", "#/"],
      ["new-entry", "/templates", "#/"],
      ["focus-search", "/help", "#/"],
      ["import-audio", "/help", "#/help"],
    ];
    for (const [id, from, to] of cases) {
      await visit(app, from);
      const before = await entryCount(app);
      const asked = dialogsAsked(files).length;
      await menu(app, id);
      await settlesOn(app, to);
      if (id === "new-entry")
        await waitFor(async () => (await entryCount(app)) === before + 1, "the new entry");
      if (id === "import-audio") {
        await waitFor(() => dialogsAsked(files).length > asked, "the file picker");
        await settlesOn(app, to);
      }
      if (id === "focus-search") {
        // The search box of the list, with the sidebar open to show it.
        await waitFor(
          () =>
            app.inPage(async () => {
              const open =
                document.querySelector("nav[aria-label='Main']")?.parentElement?.dataset
                  .state === "expanded";
              const box = document.activeElement?.getAttribute("placeholder");
              return open && box === "Search...";
            }),
          "the search box focused in the open list",
        );
      }
    }
    // This build has no update feed: its checks (at start and from the menu) show no toast.
    const updateToasts = await app.inPage(async () =>
      [...document.querySelectorAll("[data-sonner-toast]")]
        .map((toast) => toast.textContent)
        .filter((text) => text.startsWith("Update")),
    );
    assert.deepEqual(updateToasts, []);
    // The import asked for audio files (the queue answered with a cancel).
    const asked = dialogsAsked(files);
    assert.deepEqual(asked.at(-1), {
      dialog: "open",
      title: "Import Audio",
      filters: [
        {
          name: "Audio Files",
          extensions: ["wav", "mp3", "m4a", "aac", "ogg", "flac", "webm"],
        },
      ],
      multiple: true,
      directory: false,
      defaultPath: null,
    });
  });

  test('a stored "dark" theme sets the class on the root', async () => {
    await app.inPage(() =>
      window.electronAPI.settings.set("theme_mode", "dark"),
    );
    await app.reload();
    await waitFor(
      () => app.inPage(async () => document.documentElement.classList.contains("dark")),
      'the class "dark" on the root',
    );
  });
});

describe("a database file that is not SQLite", { timeout: 90_000 }, () => {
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
  });
  after(async () => {
    await app?.close();
  });

  test("the page comes up with the error panel and the failure under it", async () => {
    const shown = await waitFor(
      () =>
        app.inPage(async () => {
          const alert = document.querySelector("[role='alert']");
          return alert
            ? {
                heading: alert.querySelector("h1")?.textContent,
                buttons: [...alert.querySelectorAll("button")].map((b) => b.textContent),
                text: alert.textContent,
              }
            : null;
        }),
      "the error panel",
    );
    assert.equal(shown.heading, "Something went wrong");
    assert.deepEqual(shown.buttons, ["Reload"]);
    assert.match(
      shown.text,
      /An unexpected error occurred\. Try restarting the app\./,
    );
    assert.match(
      shown.text,
      /Failed to initialize database: .*file is not a database/,
    );
  });
});
