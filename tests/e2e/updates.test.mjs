// The program run from an installed copy: usage events around the opt-in, the feedback mail and the
// help page, then update checks against a local HTTPS feed signed with the test's own key, ending with
// an installed update and the relaunch into the new program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { binaryPath, repoRoot, waitFor } from "./harness.mjs";
import { launchReady } from "./ready.mjs";

const APP_KEY = "A-SH-8173920561";
const FEED = "/feed/linux-x86_64/latest.json?token=e2e-secret";
const ARCHIVE = "/files/marglets-1.28.0.tar.gz?sig=e2e-token";
const NEW_PROGRAM_MARK = "\nmarglets test release 1.28.0\n";

/** A throwaway authority and a certificate for 127.0.0.1 signed by it. */
function makePki(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  run(
    "req",
    "-x509",
    ...ec,
    "-keyout",
    "ca.key",
    "-out",
    "ca.pem",
    "-days",
    "2",
    "-subj",
    "/CN=Marglets test CA",
  );
  run("req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  fs.writeFileSync(path.join(dir, "san.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  run(
    "x509",
    "-req",
    "-in",
    "server.csr",
    "-CA",
    "ca.pem",
    "-CAkey",
    "ca.key",
    "-CAcreateserial",
    "-out",
    "server.pem",
    "-days",
    "2",
    "-extfile",
    "san.ext",
  );
  return {
    caFile: path.join(dir, "ca.pem"),
    key: fs.readFileSync(path.join(dir, "server.key")),
    cert: fs.readFileSync(path.join(dir, "server.pem")),
  };
}

/** Serves the bodies of `routes` by request path (query included); everything else is 404. */
async function startFeed(pki) {
  const routes = new Map();
  const requests = [];
  const server = https.createServer({ key: pki.key, cert: pki.cert }, (req, res) => {
    requests.push(req.url);
    const body = routes.get(req.url);
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Length": body.length }).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    routes,
    requests,
    url: (p) => base + p,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** The analytics service: records every posted event with the request's headers. */
async function startCollector() {
  const events = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      if (req.method === "POST" && req.url === "/api/v0/events") {
        for (const event of JSON.parse(body))
          events.push({ appKey: req.headers["app-key"], event });
      }
      res.writeHead(200).end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    events,
    host: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe("an installed copy of the program", () => {
  let work, feed, collector, app, install, manifest, archive;
  const openLog = () => path.join(work, "open.log");
  const openFail = () => path.join(work, "open-fail");

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-e2e-updates-"));
    execFileSync("minisign", ["-G", "-W", "-p", "release.pub", "-s", "release.key"], {
      cwd: work,
      stdio: "ignore",
    });
    const pki = makePki(work);
    feed = await startFeed(pki);
    collector = await startCollector();

    // The copy a user installed from a release archive: the program and the installed-copy marker.
    install = path.join(work, "install");
    fs.mkdirSync(install);
    fs.copyFileSync(binaryPath, path.join(install, "marglets"));
    fs.writeFileSync(path.join(install, ".marglets-install"), "Marglets 1.27.1\n");

    // The next release: another program file, packed and signed by the project's packer.
    const next = path.join(work, "release-1.28.0");
    fs.mkdirSync(next);
    fs.copyFileSync(binaryPath, path.join(next, "marglets"));
    fs.appendFileSync(path.join(next, "marglets"), NEW_PROGRAM_MARK);
    execFileSync(
      path.join(repoRoot, "scripts", "pack-release"),
      [
        "--folder",
        next,
        "--version",
        "1.28.0",
        "--secret-key",
        path.join(work, "release.key"),
        "--out",
        path.join(work, "marglets-1.28.0.tar.gz"),
        "--url",
        feed.url(ARCHIVE),
        "--manifest",
        path.join(work, "latest.json"),
      ],
      { stdio: "ignore" },
    );
    manifest = JSON.parse(fs.readFileSync(path.join(work, "latest.json"), "utf8"));
    archive = fs.readFileSync(path.join(work, "marglets-1.28.0.tar.gz"));

    // Set up as after the onboarding, so the help page is not held back by the onboarding gate.
    app = await launchReady({
      binary: path.join(install, "marglets"),
      env: {
        MARGLETS_TEST_UPDATER_ENDPOINT: feed.url(
          "/feed/{{target}}-{{arch}}/latest.json?token=e2e-secret",
        ),
        MARGLETS_TEST_UPDATER_PUBKEY: fs
          .readFileSync(path.join(work, "release.pub"))
          .toString("base64"),
        MARGLETS_TEST_CA_FILE: pki.caFile,
        MARGLETS_TEST_ANALYTICS_KEY: APP_KEY,
        MARGLETS_TEST_ANALYTICS_HOST: collector.host,
        MARGLETS_TEST_ANALYTICS_FLUSH_MS: 200,
        MARGLETS_TEST_OPEN_LOG: openLog(),
        MARGLETS_TEST_OPEN_FAIL: openFail(),
      },
    });
    await app.inPage(async () => {
      for (let i = 0; i < 100 && !window.electronAPI; i += 1)
        await new Promise((r) => setTimeout(r, 50));
    });
  });

  after(async () => {
    await app?.close();
    await feed?.close();
    await collector?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test("usage events leave only between the opt-in and the opt-out", async () => {
    const track = (name) =>
      app.inPage(async (n) => window.electronAPI.telemetry.track(n, { a: 1 }), name);
    const setPreference = (on, source) =>
      app.inPage(async (v, s) => window.electronAPI.telemetry.setPreference(v, s), on, source);

    assert.equal(await track("before_the_question"), false);
    await sleep(800);
    assert.deepEqual(collector.events, []);

    assert.equal(await setPreference(true, "onboarding"), true);
    await waitFor(() => collector.events.length >= 1, "app_started");
    assert.equal(await setPreference(false, "settings"), false);
    await waitFor(() => collector.events.length >= 2, "telemetry_disabled");
    assert.equal(await track("after_the_opt_out"), false);
    await sleep(800);

    assert.deepEqual(
      collector.events.map(({ event }) => [event.eventName, event.props]),
      [
        ["app_started", { deployment: "self_hosted", default_enabled: 1 }],
        ["telemetry_disabled", { source: "settings" }],
      ],
    );
    for (const { appKey, event } of collector.events) {
      assert.equal(appKey, APP_KEY);
      assert.equal(event.systemProps.appVersion, "1.27.1");
    }
  });

  test("the feedback mail opens with the report, or falls back to the clipboard and a short mail", async () => {
    const url = await app.inPage(async () => window.electronAPI.app.sendBugReport());
    const opened = () => fs.readFileSync(openLog(), "utf8").trim().split("\n");
    assert.equal(opened().at(-1), url);
    const [head, body] = url.split("&body=");
    assert.equal(head, "mailto:support@marglets.app?subject=Marglets%20Feedback%20(v1.27.1)");
    assert.match(
      decodeURIComponent(body),
      /^Share your feedback:\r\n\r\n\[Please write here\]\r\n/,
    );
    assert.match(decodeURIComponent(body), /\r\nShell: WebKitGTK\r\nPlatform: linux\/x86_64\r\n/);

    // A mail program that cannot take the long address.
    fs.writeFileSync(openFail(), "&body=");
    try {
      assert.equal(await app.inPage(async () => window.electronAPI.app.sendBugReport()), head);
      assert.equal(opened().at(-1), head);
    } finally {
      fs.rmSync(openFail());
    }
    // The report waits on the clipboard: pasted where the user would paste it.
    await app.inPage(async () => {
      const area = document.createElement("textarea");
      area.id = "paste-here";
      document.body.appendChild(area);
    });
    const area = await app.driver.findElement(By.id("paste-here"));
    await area.click();
    await area.sendKeys(Key.chord(Key.CONTROL, "v"));
    const pasted = await waitFor(
      async () => (await area.getAttribute("value")) || null,
      "pasted report",
    );
    assert.match(
      pasted,
      /^## Marglets Diagnostics\n\n- App version: v1\.27\.1\n- Shell: WebKitGTK\n/,
    );
    await app.inPage(async () => document.getElementById("paste-here").remove());
  });

  test("the help page sends feedback and says so", async () => {
    const { driver } = app;
    await driver.executeScript("window.location.hash = '#/help'");
    await driver.wait(until.elementLocated(By.xpath("//h1[text()='Help']")), 10_000);
    for (const text of [
      "Quick ways to get unstuck in Marglets.",
      "Settings and diagnostics",
      "Templates and note workflows",
      "Contact support",
    ]) {
      await driver.findElement(By.xpath(`//*[text()='${text}']`));
    }
    const button = await driver.findElement(
      By.xpath("//button[normalize-space()='Send feedback']"),
    );
    // What the button shows over time, as the user would see it.
    await app.inPage(async () => {
      const target = [...document.querySelectorAll("button")].find(
        (b) => b.textContent.trim() === "Send feedback",
      );
      window.__seen = [];
      const record = () => window.__seen.push([target.textContent.trim(), target.disabled]);
      new MutationObserver(record).observe(target, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
    });
    await button.click();
    await driver.wait(
      until.elementLocated(By.xpath("//*[text()='Feedback email opened']")),
      10_000,
    );
    await driver.findElement(
      By.xpath("//*[text()='Your mail app is ready with diagnostics attached.']"),
    );
    const seen = await app.inPage(async () => window.__seen);
    assert.ok(
      seen.some(([text, disabled]) => text === "Opening..." && disabled),
      JSON.stringify(seen),
    );
    await driver.wait(
      async () => (await button.getText()) === "Send feedback" && (await button.isEnabled()),
      5_000,
    );

    await driver.findElement(By.xpath("//button[normalize-space()='Open settings']")).click();
    await driver.wait(
      async () => (await driver.executeScript("return location.hash")) === "#/settings/general",
      5_000,
    );
    await driver.executeScript("window.location.hash = '#/'");
  });

  test("a failed check from the menu shows one toast, whatever the checks before it", async () => {
    const failures = () =>
      app.inPage(async () =>
        [...document.querySelectorAll("[data-sonner-toast]")]
          .map((toast) => toast.textContent)
          .filter((text) => text.startsWith("Update check failed")),
      );
    for (let i = 0; i < 2; i += 1) {
      const answer = await app.invoke("test_activate_menu", {
        id: "check-for-updates",
      });
      assert.equal(answer.ok, true);
    }
    const shown = await waitFor(async () => {
      const texts = await failures();
      return texts.length > 0 ? texts : null;
    }, "the toast");
    await sleep(500);
    assert.deepEqual(await failures(), [
      "Update check failedCould not read the update manifest: HTTP 404 Not Found",
    ]);
    assert.equal(shown.length, 1);
    assert.equal(await app.inPage(async () => location.hash), "#/settings/general");
  });

  test("update checks report a missing feed, an up-to-date feed and a bad signature", async () => {
    const check = () => app.inPage(async () => window.electronAPI.app.checkForUpdates());
    assert.deepEqual(await check(), {
      status: "error",
      currentVersion: "1.27.1",
      message: "Could not read the update manifest: HTTP 404 Not Found",
    });

    feed.routes.set(FEED, JSON.stringify({ ...manifest, version: "1.9.0" }));
    assert.deepEqual(await check(), {
      status: "up-to-date",
      currentVersion: "1.27.1",
      message: "Marglets is up to date.",
    });

    const flipped = Buffer.from(archive);
    flipped[flipped.length >> 1] ^= 0x01;
    feed.routes.set(FEED, JSON.stringify(manifest));
    feed.routes.set(ARCHIVE, flipped);
    assert.deepEqual(await check(), {
      status: "error",
      currentVersion: "1.27.1",
      message: "The update signature is not valid.",
    });
    const install_ = await app.inPage(async () => window.electronAPI.app.installUpdate());
    assert.equal(install_.message, "No downloaded update is ready to install.");
    assert.equal(install_.status, "error");
    assert.equal(
      fs.readFileSync(path.join(install, "marglets")).length,
      fs.statSync(binaryPath).size,
    );
    assert.deepEqual(fs.readdirSync(install).sort(), [".marglets-install", "marglets"]);
    assert.equal(collector.events.length, 2, "nothing is sent after the opt-out");
  });

  test("the General page's check downloads the update; Later leaves it for the next start", async () => {
    feed.routes.set(ARCHIVE, archive);
    const { driver } = app;
    const button = (name) =>
      driver.wait(
        until.elementLocated(By.xpath(`//main//button[normalize-space()='${name}']`)),
        60_000,
        `no button "${name}"`,
      );
    const text = (t) =>
      driver.wait(until.elementLocated(By.xpath(`//*[text()='${t}']`)), 10_000, `no "${t}"`);
    await driver.executeScript("window.location.hash = '#/settings/general'");
    await (await button("Check for updates")).click();
    await button("Restart & install");
    await text("Update downloaded. Restart to install it.");
    await text("Version 1.28.0 is ready to install.");
    await (await button("Later")).click();
    await text("Update downloaded. It will install when you restart Marglets.");
    assert.equal(
      (await driver.findElements(By.xpath("//main//button[normalize-space()='Later']"))).length,
      0,
    );
    await button("Restart & install");
  });

  test("a verified update replaces the installed copy and the relaunch runs the new program", async () => {
    const check = () => app.inPage(async () => window.electronAPI.app.checkForUpdates());
    // Downloaded by the General page's check.
    assert.deepEqual(await check(), {
      status: "downloaded",
      currentVersion: "1.27.1",
      latestVersion: "1.28.0",
      message: "Update downloaded. Restart to install it.",
    });
    const fetched = () => feed.requests.filter((r) => r === ARCHIVE).length;
    const before = fetched();
    assert.equal((await check()).status, "downloaded");
    assert.equal(fetched(), before, "a second check downloads nothing");

    assert.ok(
      !fs
        .readFileSync(path.join(install, "marglets"))
        .toString("latin1")
        .endsWith(NEW_PROGRAM_MARK),
    );
    const [pid] = app.programPids();
    assert.ok(pid, "the program's process");
    await app.driver
      .findElement(By.xpath("//main//button[normalize-space()='Restart & install']"))
      .click();
    const program = path.join(install, "marglets");
    const isNewProgram = (file) =>
      fs.readFileSync(file).subarray(-NEW_PROGRAM_MARK.length).toString() === NEW_PROGRAM_MARK;
    // The relaunched process is the same one, now running the new file at the recorded path.
    await waitFor(
      () => {
        try {
          return (
            isNewProgram(program) &&
            fs.statSync(`/proc/${pid}/exe`).ino === fs.statSync(program).ino
          );
        } catch {
          return false;
        }
      },
      "the relaunch",
      60_000,
    );
    assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), program, "not a deleted file");
    assert.equal(
      fs.readFileSync(path.join(install, ".marglets-install"), "utf8"),
      "Marglets 1.28.0\n",
    );
    // The old folder is gone and nothing was left beside the installed one.
    assert.deepEqual(
      fs.readdirSync(work).filter((name) => name.startsWith(".install")),
      [],
    );
  });
});
