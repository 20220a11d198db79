// The UI kit in the running program: theme tokens, the remembered sidebar, the HTML sanitiser in WebKit.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Key } from "selenium-webdriver";
import { installEditorHost } from "./editor-host.mjs";
import { launch, waitFor } from "./harness.mjs";

const sidebarState = (app) =>
  app.inPage(async () => document.getElementById("sidebar-state")?.textContent ?? null);

/** Waits until the gallery's sidebar reads `expected`. */
const sidebarBecomes = (app, expected) =>
  waitFor(async () => {
    assert.equal(await sidebarState(app), expected);
    return true;
  }, `the sidebar ${expected}`);

/** React renders the gallery on its next turn, so the mount waits until the gallery is there. */
async function mountGallery(app) {
  await app.driver.executeScript("window.__EDITOR_HOST__.mountGallery()");
  await waitFor(
    async () => (await app.driver.findElements({ css: "#gallery-main" })).length > 0,
    "the gallery",
  );
}

// Under Xvfb the compositing renderer barely paints, so CSS transitions would never finish.
const env = { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };

describe("UI kit in the program", { timeout: 120_000 }, () => {
  let app;
  before(async () => {
    app = await launch({ env });
    await installEditorHost(app);
    await mountGallery(app);
  });
  after(async () => {
    await app?.close();
  });

  test('the class "dark" on the root switches every token at once, and back', async () => {
    const read = () =>
      app.inPage(async () => {
        const root = getComputedStyle(document.documentElement);
        const button = [...document.querySelectorAll("button")].find(
          (b) => b.textContent === "Default",
        );
        return {
          background: root.getPropertyValue("--background").trim(),
          ring: root.getPropertyValue("--ring").trim(),
          shadow: root.getPropertyValue("--shadow-sm-value").trim(),
          button: getComputedStyle(button).backgroundColor,
          body: getComputedStyle(document.body).backgroundColor,
        };
      });
    const pick = ({ background, ring, button, body }) => ({ background, ring, button, body });
    // The tokens switch at once; the button eases its colour change, so its colour is waited for.
    const settled = (expected) =>
      waitFor(async () => {
        const now = await read();
        assert.equal(now.button, expected);
        return now;
      }, "the button's colour");
    const light = await read();
    assert.deepEqual(pick(light), {
      background: "#fff",
      ring: "#292524",
      button: "rgb(41, 37, 36)",
      body: "rgb(255, 255, 255)",
    });
    await app.driver.executeScript("document.documentElement.classList.add('dark')");
    assert.equal((await read()).background, "#1c1917", "the tokens switch at once");
    const dark = await settled("rgb(168, 162, 158)");
    assert.deepEqual(pick(dark), {
      background: "#1c1917",
      ring: "#d6d3d1",
      button: "rgb(168, 162, 158)",
      body: "rgb(28, 25, 23)",
    });
    assert.notEqual(dark.shadow, light.shadow);
    await app.driver.executeScript("document.documentElement.classList.remove('dark')");
    assert.equal((await read()).background, "#fff");
    assert.deepEqual(await settled(light.button), light);
  });

  test("the sanitiser gives the same answers in WebKit as in the unit tests", async () => {
    const wrong = await app.driver.executeScript(
      "return window.__EDITOR_HOST__.sanitizerMismatches()",
    );
    assert.deepEqual(wrong, []);
  });

  test("Ctrl+B toggles the sidebar, and the cookie survives a restart", async () => {
    await sidebarBecomes(app, "collapsed");
    await app.driver.findElement({ css: "#gallery-main" }).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("b").keyUp(Key.CONTROL).perform();
    await sidebarBecomes(app, "expanded");
    const cookie = await app.driver.executeScript("return document.cookie");
    assert.match(cookie, /(?:^|; )sidebar_state=true(?:;|$)/);

    const dirs = app.dirs;
    await app.close({ keepDirs: true });
    app = await launch({ dirs, env });
    await installEditorHost(app);
    await mountGallery(app);
    await sidebarBecomes(app, "expanded");

    await app.driver.findElement({ css: "button[data-slot=sidebar-trigger]" }).click();
    await sidebarBecomes(app, "collapsed");
    assert.match(await app.driver.executeScript("return document.cookie"), /sidebar_state=false/);
  });
});
