// An installed copy, started from its command in PREFIX/bin on empty folders: the window shows the setup,
// reports the launcher entry's StartupWMClass as its class and carries the installed icon.
// Run by scripts/check-install under a private X server:
//   node tests/e2e/installed-copy.mjs <DESTDIR>/<PREFIX>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By, until } from "selenium-webdriver";
import { launch, withTimeout } from "./harness.mjs";

const APP_ID = "io.vq.marglets";
const prefix = path.resolve(process.argv[2] ?? "");
const share = path.join(prefix, "share");

/** The shown X11 windows titled `title`: id and class (instance, class). */
function shownWindowsTitled(title) {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], {
    encoding: "utf8",
  });
  const found = [];
  for (const line of tree.split("\n")) {
    const match = /^\s*(0x[0-9a-f]+) "(.*)": \("([^"]*)" "([^"]*)"\)/.exec(
      line,
    );
    if (!match || match[2] !== title) continue;
    // GTK's hidden leader window carries the title too.
    const info = execFileSync("xwininfo", ["-id", match[1]], {
      encoding: "utf8",
    });
    if (/Map State: IsViewable/.test(info))
      found.push({ id: match[1], instance: match[3], cls: match[4] });
  }
  return found;
}

test("the installed program starts from any folder and shows the setup", async () => {
  const entry = fs.readFileSync(
    path.join(share, "applications", `${APP_ID}.desktop`),
    "utf8",
  );
  const wmClass = /^StartupWMClass=(.+)$/m.exec(entry)?.[1];
  assert.equal(wmClass, APP_ID);
  assert.notEqual(process.cwd(), path.resolve(import.meta.dirname, "..", ".."));

  const app = await launch({
    binary: path.join(prefix, "bin", "marglets"),
    // The icon theme is looked up in the installed share folder first, as a desktop session would.
    env: { XDG_DATA_DIRS: `${share}:/usr/share` },
  });
  try {
    const start = await withTimeout(
      app.driver.wait(
        until.elementLocated(By.css("[data-onboarding-screen='start']")),
        60_000,
      ),
      65_000,
      "the setup screen",
    );
    assert.ok(await start.isDisplayed());

    const windows = shownWindowsTitled("Marglets");
    assert.equal(
      windows.length,
      1,
      `one window titled Marglets: ${JSON.stringify(windows)}`,
    );
    const [window] = windows;
    assert.deepEqual([window.instance, window.cls], [wmClass, wmClass]);
    // GTK sets the window's icon only when it finds the named icon in the theme.
    const icon = execFileSync(
      "xprop",
      ["-id", window.id, "-notype", "-len", "8", "_NET_WM_ICON"],
      {
        encoding: "utf8",
      },
    );
    assert.match(
      icon.split("\n")[0],
      /^_NET_WM_ICON = \s*Icon \([1-9]\d* x [1-9]\d*\):$/,
    );
  } finally {
    await app.close();
  }
});
