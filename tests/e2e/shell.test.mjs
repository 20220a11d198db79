// The shell around the page: its security policy, the window's limits, the data folders and the app menu.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { launch, waitFor } from "./harness.mjs";

describe("shell", { timeout: 90_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    await app?.close();
  });

  test("the page is served with its content-security policy", async () => {
    const { csp, mediaOrigin } = await app.inPage(async () => {
      const res = await fetch("/index.html");
      return {
        csp: res.headers.get("content-security-policy"),
        mediaOrigin: window.__MARGLETS_IPC__.media.origin,
      };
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
    // Media only from the one loopback listener of this run, not from any local port.
    assert.match(mediaOrigin, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(directives["media-src"], `'self' marglets-audio: blob: ${mediaOrigin}`);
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

  test("media from another loopback port is refused by media-src", async () => {
    const violated = await app.inPage(async () => {
      const { origin } = window.__MARGLETS_IPC__.media;
      const port = Number(new URL(origin).port);
      const seen = new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), {
          once: true,
        });
        setTimeout(() => resolve(null), 3000);
      });
      const audio = document.createElement("audio");
      audio.src = `http://127.0.0.1:${port === 65535 ? port - 1 : port + 1}/take.wav`;
      document.body.appendChild(audio);
      const directive = await seen;
      audio.remove();
      return directive;
    });
    assert.equal(violated, "media-src");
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

describe("page scripts and the grant", { timeout: 90_000 }, () => {
  let app;
  let files;
  before(async () => {
    app = await launch({
      env: (dirs) => {
        files = {
          answers: path.join(dirs.root, "answers.jsonl"),
          dialogs: path.join(dirs.root, "dialogs.jsonl"),
          opened: path.join(dirs.root, "opened.txt"),
        };
        fs.writeFileSync(files.answers, "null\ntrue\n");
        return {
          MARGLETS_TEST_DIALOG_ANSWERS: files.answers,
          MARGLETS_TEST_DIALOG_LOG: files.dialogs,
          MARGLETS_TEST_OPEN_LOG: files.opened,
        };
      },
    });
  });
  after(async () => {
    await app?.close();
  });

  /** The lines of a log the program writes, once it holds at least `count`. */
  const linesOf = (file, count) =>
    waitFor(() => {
      const text = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
      const lines = text.trim().split("\n").filter(Boolean);
      if (lines.length < count) throw new Error(JSON.stringify(lines));
      return lines;
    }, `${count} lines in ${path.basename(file)}`);

  test("alert shows a native message and returns at once; confirm answers through it", async () => {
    const got = await app.inPage(async () => {
      const returned = window.alert("Saved!");
      const answer = await window.confirm("Delete?");
      return { returned: returned === undefined, answer };
    });
    assert.deepEqual(got, { returned: true, answer: true });
    const lines = (await linesOf(files.dialogs, 2)).map((l) => JSON.parse(l));
    assert.equal(lines.length, 2);
    assert.equal(lines[0].dialog, "message");
    assert.equal(lines[0].message, "Saved!");
    assert.equal(lines[1].message, "Delete?");
  });

  test("links: only a user's click opens one; a page's own call stays within the grant", async () => {
    // Links a script clicks or opens without the user: nothing opens, the window stays.
    const scripted = await app.inPage(async () => {
      const a = document.createElement("a");
      a.href = "mailto:script@example.com";
      a.target = "_blank";
      document.body.appendChild(a);
      a.click();
      a.remove();
      const plain = document.createElement("a");
      plain.href = "https://example.com/scripted-click";
      document.body.appendChild(plain);
      plain.click();
      plain.remove();
      const opened = window.open("https://example.com/scripted-open", "_blank");
      return { opened: opened === null, href: location.href.startsWith("marglets://") };
    });
    assert.deepEqual(scripted, { opened: true, href: true });

    // The user's click on a web link and on a mail link.
    await app.inPage(async () => {
      for (const [href, text, top] of [
        ["https://example.com/clicked", "web link", 0],
        ["mailto:help@example.com?subject=Hi", "mail link", 60],
      ]) {
        const a = document.createElement("a");
        a.href = href;
        a.target = "_blank";
        a.textContent = text;
        a.style.cssText = `position:fixed;top:${top}px;left:0;z-index:9999;padding:8px;background:white`;
        document.body.appendChild(a);
      }
    });
    for (const text of ["web link", "mail link"]) {
      await app.driver.findElement(By.linkText(text)).click();
      await app.inPage(async (text) => {
        [...document.querySelectorAll("a")].find((a) => a.textContent === text)?.remove();
      }, text);
    }
    const clicked = ["https://example.com/clicked", "mailto:help@example.com?subject=Hi"];
    assert.deepEqual(await linesOf(files.opened, clicked.length), clicked);
    assert.equal((await app.driver.getAllWindowHandles()).length, 1);

    // The page's own call: mail is within the grant, a web page is not.
    const own = await app.inPage(async () => {
      const open = (url) =>
        window.__MARGLETS__
          .invoke("plugin:opener|open_url", { url })
          .then(() => "opened", (e) => e);
      return [await open("mailto:own@example.com"), await open("https://example.com/")];
    });
    assert.deepEqual(own, ["opened", "Not allowed to open url https://example.com/"]);
    assert.deepEqual(await linesOf(files.opened, clicked.length + 1), [
      ...clicked,
      "mailto:own@example.com",
    ]);
  });
});
