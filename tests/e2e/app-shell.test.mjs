// The app shell in the running program: the onboarding gate, the routes, the app menu's commands, the
// theme, the silenced console and the panel shown when the database cannot be opened.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";
import { launchReady } from "./ready.mjs";

/** Sets the route as a link would and waits (a while at most) for the shell to settle on `expected`. */
async function visit(app, route, expected = `#${route}`) {
  return app.inPage(
    async (route, expected) => {
      location.hash = `#${route}`;
      const deadline = Date.now() + 5_000;
      await new Promise((r) => setTimeout(r, 200));
      while (location.hash !== expected && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 50));
      }
      // One more frame for the page of the route to render.
      await new Promise((r) => setTimeout(r, 100));
      const main = document.querySelector("main");
      return {
        hash: location.hash,
        sidebar: document.querySelector("nav[aria-label='Main']") !== null,
        mainEmpty: main !== null && main.children.length === 0,
      };
    },
    route,
    expected,
  );
}

/** Activates an app-menu item and gives the page a moment to act on it. */
async function menu(app, id) {
  const answer = await app.invoke("test_activate_menu", { id });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return app.inPage(async () => {
    await new Promise((r) => setTimeout(r, 300));
    return location.hash;
  });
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

describe("before the onboarding is done", { timeout: 120_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
    // The store has loaded: a gated route has gone to the onboarding.
    await app.inPageFor(20_000, async () => {
      for (let i = 0; i < 400 && location.hash !== "#/onboarding"; i += 1)
        await new Promise((r) => setTimeout(r, 50));
    });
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
    assert.equal(await menu(app, "new-entry"), "#/onboarding");
    assert.equal(await entryCount(app), before + 1);
  });

  test("console.log and console.info say nothing; warnings and errors still do", async () => {
    const consoleState = await app.inPage(async () => ({
      log: String(console.log).includes("[native code]"),
      info: String(console.info).includes("[native code]"),
      warn: String(console.warn).includes("[native code]"),
      error: String(console.error).includes("[native code]"),
      returns: console.log("x") === undefined,
    }));
    assert.deepEqual(consoleState, {
      log: false,
      info: false,
      warn: true,
      error: true,
      returns: true,
    });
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
      assert.equal(await menu(app, id), to, id);
      if (id === "new-entry") assert.equal(await entryCount(app), before + 1);
      if (id === "focus-search") {
        const focused = await app.inPage(async () => {
          for (let i = 0; i < 100; i += 1) {
            // The search box of the list, with the sidebar open to show it.
            const open =
              document.querySelector("nav[aria-label='Main']")?.parentElement
                ?.dataset.state === "expanded";
            const box = document.activeElement?.getAttribute("placeholder");
            if (open && box === "Search...") return true;
            await new Promise((r) => setTimeout(r, 20));
          }
          return false;
        });
        assert.equal(focused, true, "the search box has the focus");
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
    const asked = fs
      .readFileSync(files.dialogs, "utf8")
      .trim()
      .split("\n")
      .map((line) => JSON.parse(line));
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
    const dark = await app.inPage(async () => {
      for (let i = 0; i < 200; i += 1) {
        if (document.documentElement.classList.contains("dark")) return true;
        await new Promise((r) => setTimeout(r, 25));
      }
      return false;
    });
    assert.equal(dark, true);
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
    const shown = await app.inPageFor(20_000, async () => {
      for (let i = 0; i < 300; i += 1) {
        const alert = document.querySelector("[role='alert']");
        if (alert) {
          return {
            heading: alert.querySelector("h1")?.textContent,
            buttons: [...alert.querySelectorAll("button")].map(
              (b) => b.textContent,
            ),
            text: alert.textContent,
          };
        }
        await new Promise((r) => setTimeout(r, 50));
      }
      return null;
    });
    assert.ok(shown, "the panel shows");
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
