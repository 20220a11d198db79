// The window and page the program opens on its own, and what it tells the automation driver.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch, repoRoot } from "./harness.mjs";

const projectVersion = /project\(marglets\s+VERSION\s+([\d.]+)/.exec(
  fs.readFileSync(path.join(repoRoot, "CMakeLists.txt"), "utf8"),
)?.[1];

describe("window", { timeout: 60_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    await app?.close();
  });

  test("names itself to the driver with the build's version", async () => {
    const caps = await app.driver.getCapabilities();
    assert.equal(caps.get("browserName"), "marglets");
    assert.equal(caps.get("browserVersion"), projectVersion);
  });

  test('title is "Marglets" and the page has exactly one #root', async () => {
    assert.equal(await app.driver.getTitle(), "Marglets");
    const roots = await app.driver.executeScript(
      "return document.querySelectorAll('#root').length;",
    );
    assert.equal(roots, 1);
  });

  test("React rendered into #root", async () => {
    // An empty root means the bundle failed after the bridge came up.
    const heading = await app.inPage(async () => {
      // React commits asynchronously, so the first look may come before the first render.
      for (let i = 0; i < 200; i += 1) {
        const h = document.querySelector("#root h1");
        if (h) return h.textContent;
        await new Promise((r) => setTimeout(r, 25));
      }
      return null;
    });
    // A fresh data folder opens on the onboarding.
    assert.equal(heading, "Set up Marglets");
  });

  test("the first-script mark is recorded once", async () => {
    // The start-up benchmark reads this mark; a missing one would only show there.
    const marks = await app.inPage(
      async () => performance.getEntriesByName("marglets:first-script").length,
    );
    assert.equal(marks, 1);
  });
});
