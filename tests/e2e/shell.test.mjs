// The shell around the page: its security policy, the window's limits, the data folders and the app menu.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";

describe("shell", { timeout: 90_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    await app?.close();
  });

  test("the page is served with its content-security policy", async () => {
    const csp = await app.inPage(async () => {
      const res = await fetch("/index.html");
      return res.headers.get("content-security-policy");
    });
    const directives = Object.fromEntries(
      csp.split(";").map((d) => {
        const [name, ...sources] = d.trim().split(/\s+/);
        return [name, sources.join(" ")];
      }),
    );
    assert.equal(directives["default-src"], "'self'");
    assert.equal(directives["script-src"], "'self'");
    assert.equal(directives["img-src"], "'self' data:");
    assert.equal(directives["media-src"], "'self' marglets-audio: blob: http://127.0.0.1:*");
    assert.equal(
      directives["connect-src"],
      "'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:*",
    );
    assert.equal(directives["frame-ancestors"], "'none'");
  });

  test("the policy is enforced: an image from an https address is refused", async () => {
    const violated = await app.inPage(async () => {
      const seen = new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), {
          once: true,
        });
        setTimeout(() => resolve(null), 3000);
      });
      const img = document.createElement("img");
      img.src = "https://images.example.com/x.png";
      document.body.appendChild(img);
      const directive = await seen;
      img.remove();
      return directive;
    });
    assert.equal(violated, "img-src");
  });

  test("the window cannot be made smaller than 640 x 480", async () => {
    const win = app.driver.manage().window();
    await win.setRect({ width: 300, height: 200 });
    const rect = await win.getRect();
    assert.ok(rect.width >= 640, `width ${rect.width}`);
    assert.ok(rect.height >= 480, `height ${rect.height}`);
  });

  test("start-up created the data folders", () => {
    const data = app.env.MARGLETS_USER_DATA_DIR;
    for (const sub of ["database", "entries", "models", path.join("models", "llm")]) {
      assert.ok(fs.statSync(path.join(data, sub)).isDirectory(), sub);
    }
  });

  test("menu actions reach page listeners with a null payload", async () => {
    const got = await app.inPage(async () => {
      const m = window.__MARGLETS__;
      const seen = [];
      const events = ["menu:new-entry", "menu:focus-search", "menu:navigate-templates"];
      const un = await Promise.all(events.map((e) => m.listen(e, (ev) => seen.push([ev.event, ev.payload]))));
      for (const id of ["new-entry", "focus-search-k", "navigate-templates"]) {
        await m.invoke("test_activate_menu", { id });
      }
      for (let i = 0; i < 300 && seen.length < 3; i += 1) await new Promise((r) => setTimeout(r, 10));
      un.forEach((f) => f());
      return seen;
    });
    assert.deepEqual(got, [
      ["menu:new-entry", null],
      ["menu:focus-search", null],
      ["menu:navigate-templates", null],
    ]);
  });
});
