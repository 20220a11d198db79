// Starts the built program under WebKitWebDriver with a throw-away environment and drives its page.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { WebDriver, Capabilities } from "selenium-webdriver";
import { HttpClient, Executor } from "selenium-webdriver/http/index.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..", "..");
export const binaryPath = path.resolve(
  process.env.MARGLETS_BIN || path.join(repoRoot, "build", "marglets"),
);
const driverBinary = process.env.WEBKIT_WEBDRIVER || "WebKitWebDriver";

const DEFAULT_SCRIPT_TIMEOUT_MS = 15_000;
// Above the script timeout, so the driver's own error wins when it answers at all.
const COMMAND_TIMEOUT_MS = DEFAULT_SCRIPT_TIMEOUT_MS + 5_000;

// Launches not yet closed, so an abrupt exit of this process still takes their processes and folders along.
const liveGroups = new Set();
const liveRoots = new Set();
function emergencyCleanup() {
  for (const pgid of liveGroups) killGroup(pgid, "SIGKILL");
  for (const root of liveRoots) {
    try {
      for (const pid of pidsWithEnv("MARGLETS_E2E_RUN", root))
        process.kill(pid, "SIGKILL");
      fs.rmSync(root, { recursive: true, force: true });
    } catch {
      // Best effort on the way out.
    }
  }
}
process.once("exit", emergencyCleanup);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    emergencyCleanup();
    process.exit(128 + os.constants.signals[signal]);
  });
}

function killGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
    return true;
  } catch {
    return false;
  }
}

/** Writes half an hour of a sine tone as MP3: an import of it is still busy seconds later. */
export function writeLongAudio(file) {
  execFileSync("ffmpeg", [
    "-nostdin",
    "-loglevel",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:duration=1800",
    "-ac",
    "1",
    "-b:a",
    "24k",
    file,
  ]);
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`${what}: no answer within ${ms} ms`)),
      ms,
    );
  });
  try {
    return await Promise.race([promise, expiry]);
  } finally {
    clearTimeout(timer);
  }
}

// Resolves with the promise's value, or with `fallback` after ms; the timer never outlives it.
async function within(promise, ms, fallback) {
  let timer;
  const expiry = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  try {
    return await Promise.race([promise, expiry]);
  } finally {
    clearTimeout(timer);
  }
}

// How long a wait allows by default: generous, as the suites share a busy machine; a wait ends as
// soon as its condition holds.
/**
 * The window as PNG (Base64). Without compositing (no GPU), WebKit's screenshot waits for the next
 * repaint, which a screen at rest never makes: a dot of the page's own colour is redrawn meanwhile,
 * too faint to show in the image.
 */
export async function screenshot(app, ms = 20_000) {
  await app.driver.executeScript(`
    const dot = document.createElement("div");
    dot.setAttribute("aria-hidden", "true");
    dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
    document.documentElement.appendChild(dot);
    let n = 0;
    const timer = setInterval(() => {
      dot.style.background = n % 2 ? "rgba(127,127,127,0.004)" : "rgba(127,127,127,0.008)";
      n += 1;
      if (n > 200) {
        clearInterval(timer);
        dot.remove();
      }
    }, 25);
    window.__shotDot = { dot, timer };`);
  try {
    return await withTimeout(app.driver.takeScreenshot(), ms, "screenshot");
  } finally {
    await app.driver.executeScript(
      "const s = window.__shotDot; if (s) { clearInterval(s.timer); s.dot.remove(); delete window.__shotDot; }",
    );
  }
}

export const WAIT_MS = 20_000;

function seen(value) {
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/**
 * Polls `probe` until it answers something other than undefined, null or false, and returns that
 * answer. A probe that throws has not held yet (an assertion inside it is a fine probe). On the
 * deadline the failure names `what` and the last answer or error seen.
 */
export async function waitFor(probe, what, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last !== undefined && last !== null && last !== false) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline)
      throw new Error(`${what}: not within ${ms} ms (last seen: ${seen(last)})`);
    await sleep(50);
  }
}

/** Texts of the toasts on screen. */
export const toastTexts = (app) =>
  app.inPage(async () =>
    [...document.querySelectorAll("[data-sonner-toast]")].map(
      (toast) => toast.textContent,
    ),
  );

/** Waits for a toast whose text matches `pattern` and returns that text. */
export const waitForToast = (app, pattern, ms = WAIT_MS) =>
  waitFor(
    async () => {
      const texts = await toastTexts(app);
      const hit = texts.find((text) => pattern.test(text));
      if (hit === undefined)
        throw new Error(`the toasts shown are ${JSON.stringify(texts)}`);
      return hit;
    },
    `a toast like ${pattern}`,
    ms,
  );

/** A port on 127.0.0.1 that nothing listens on right now. */
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function getStatus(port) {
  return new Promise((resolve) => {
    const req = http.get(
      { host: "127.0.0.1", port, path: "/status", timeout: 1_000 },
      (res) => {
        res.resume();
        resolve(res.statusCode === 200);
      },
    );
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve(false));
  });
}

function makeDirs() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-e2e-"));
  liveRoots.add(root);
  const dirs = {
    root,
    home: path.join(root, "home"),
    dataHome: path.join(root, "xdg-data"),
    configHome: path.join(root, "xdg-config"),
    stateHome: path.join(root, "xdg-state"),
    cacheHome: path.join(root, "xdg-cache"),
    runtimeDir: path.join(root, "xdg-runtime"),
    // A blank inside the name keeps path quoting honest.
    dataDir: path.join(root, "user data"),
    revealLog: path.join(root, "reveal.log"),
  };
  for (const key of [
    "home",
    "dataHome",
    "configHome",
    "stateHome",
    "cacheHome",
    "dataDir",
  ]) {
    fs.mkdirSync(dirs[key]);
  }
  fs.mkdirSync(dirs.runtimeDir, { mode: 0o700 });
  dirs.logDir = path.join(dirs.stateHome, "io.vq.marglets", "logs");
  return dirs;
}

function buildEnv(dirs, extra) {
  const env = { ...process.env };
  // The X server of xvfb-run, never a Wayland desktop the runner may have inherited.
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, {
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.dataHome,
    XDG_CONFIG_HOME: dirs.configHome,
    XDG_STATE_HOME: dirs.stateHome,
    XDG_CACHE_HOME: dirs.cacheHome,
    XDG_RUNTIME_DIR: dirs.runtimeDir,
    MARGLETS_USER_DATA_DIR: dirs.dataDir,
    MARGLETS_TEST_REVEAL_LOG: dirs.revealLog,
    // Marks every process of this launch (the program and WebKit's helpers) for clean-up.
    MARGLETS_E2E_RUN: dirs.root,
    // Playback runs at real speed into a silent sink, whatever sound devices the machine has or lacks.
    GST_PLUGIN_FEATURE_RANK: "fakeaudiosink:MAX",
  });
  const more = typeof extra === "function" ? extra(dirs) : extra;
  for (const [key, value] of Object.entries(more || {})) {
    if (value === undefined || value === null) delete env[key];
    else env[key] = String(value);
  }
  return env;
}

async function startDriver(env) {
  let lastError;
  // A port picked as free can be taken before the driver binds it; a fresh one is tried then.
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await freePort();
    const child = spawn(driverBinary, [`--port=${port}`], {
      env,
      detached: true, // own process group, so the program it launches goes down with it
      stdio: ["ignore", "pipe", "pipe"],
    });
    liveGroups.add(child.pid);
    let output = "";
    const collect = (chunk) => {
      if (output.length < 64_000) output += chunk;
    };
    child.stdout.setEncoding("utf8").on("data", collect);
    child.stderr.setEncoding("utf8").on("data", collect);
    const exited = new Promise((resolve) =>
      child.once("exit", (code, signal) => resolve({ code, signal })),
    );
    let spawnError;
    child.once("error", (err) => (spawnError = err));

    const deadline = Date.now() + 10_000;
    let ready = false;
    let gone;
    while (Date.now() < deadline) {
      if (spawnError) break;
      gone = await within(exited, 100, undefined);
      if (gone) break;
      if (await getStatus(port)) {
        ready = true;
        break;
      }
    }
    if (ready) return { child, port, exited, output: () => output };
    killGroup(child.pid, "SIGKILL");
    liveGroups.delete(child.pid);
    lastError = spawnError
      ? new Error(`cannot start ${driverBinary}: ${spawnError.message}`)
      : new Error(
          `${driverBinary} did not come up on port ${port} (${gone ? JSON.stringify(gone) : "timeout"}): ${output}`,
        );
    if (spawnError) break;
  }
  throw lastError;
}

// Pids of every process whose environment holds name=value exactly, optionally only those running exe.
export function pidsWithEnv(name, value, { exe } = {}) {
  // Each entry ends in NUL; a NUL put in front makes the first entry match like the others.
  const needle = Buffer.from(`\0${name}=${value}\0`);
  const nul = Buffer.from([0]);
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (exe && fs.readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`);
      if (Buffer.concat([nul, environ]).includes(needle))
        found.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

const INVOKE_SCRIPT = `
const [cmd, args, hasArgs] = arguments;
const done = arguments[arguments.length - 1];
const settle = (ok, v) => done(ok
  ? { ok: true, value: v === undefined ? null : v }
  : { ok: false, error: typeof v === "string" ? v : { notAString: String(v), type: Object.prototype.toString.call(v) } });
try {
  const p = hasArgs ? window.__MARGLETS__.invoke(cmd, args) : window.__MARGLETS__.invoke(cmd);
  Promise.resolve(p).then((v) => settle(true, v), (e) => settle(false, e));
} catch (e) {
  settle(false, e);
}`;

// One command from the page: {ok: true, value} or {ok: false, error}.
export async function invoke(driver, cmd, args) {
  return withTimeout(
    driver.executeAsyncScript(
      INVOKE_SCRIPT,
      cmd,
      args === undefined ? null : args,
      args !== undefined,
    ),
    COMMAND_TIMEOUT_MS,
    `invoke ${cmd}`,
  );
}

// The page's CSP forbids eval, so the function's source goes into the script text itself.
function pageScript(fn) {
  return `
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, -1);
Promise.resolve()
  .then(() => (${fn.toString()}).apply(null, args))
  .then((value) => done({ ok: true, value: value === undefined ? null : value }),
        (e) => done({ ok: false, error: e && e.stack ? String(e) + "\\n" + e.stack : String(e) }));`;
}

// Runs fn (an async function, serialised with its source) in the page and returns its value; a page-side throw fails here.
export async function inPage(driver, fn, ...args) {
  const res = await withTimeout(
    driver.executeAsyncScript(pageScript(fn), ...args),
    COMMAND_TIMEOUT_MS,
    "page script",
  );
  if (!res.ok) throw new Error(`page script failed: ${res.error}`);
  return res.value;
}

// inPage for a script that may run longer than the usual limit (benchmarks).
export async function inPageFor(driver, ms, fn, ...args) {
  await withTimeout(
    driver.manage().setTimeouts({ script: ms }),
    5_000,
    "set timeouts",
  );
  try {
    const res = await withTimeout(
      driver.executeAsyncScript(pageScript(fn), ...args),
      ms + 5_000,
      "page script",
    );
    if (!res.ok) throw new Error(`page script failed: ${res.error}`);
    return res.value;
  } finally {
    await withTimeout(
      driver.manage().setTimeouts({ script: DEFAULT_SCRIPT_TIMEOUT_MS }),
      5_000,
      "set timeouts",
    ).catch(() => {});
  }
}

const BRIDGE_READY =
  "return !!(window.__MARGLETS__ && typeof window.__MARGLETS__.invoke === 'function');";

async function waitForBridge(
  driver,
  driverProc,
  ms,
  readyScript = BRIDGE_READY,
) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (
      driverProc.child.exitCode !== null ||
      driverProc.child.signalCode !== null
    ) {
      throw new Error(`${driverBinary} exited while waiting for the page`);
    }
    const ready = await withTimeout(
      driver.executeScript(readyScript),
      5_000,
      "bridge check",
    ).catch(() => false);
    if (ready) return;
    if (Date.now() > deadline)
      throw new Error(`the page was not ready within ${ms} ms: ${readyScript}`);
    await sleep(50);
  }
}

/**
 * Starts the program and returns an app handle. Options:
 *   env: extra environment (object, or function of the temp dirs); a null value removes a variable.
 *   args: extra program arguments after --automation.
 *   dirs: the folders of an earlier launch closed with close({ keepDirs: true }), to start the
 *     program again on the same data, home and XDG folders.
 *   prepare: called with the folders before the program starts (to place files in the data folder).
 *   binary: another copy of the program to start (an installed copy), instead of the build's.
 *   readyScript: the script (returning a boolean) that tells the page is ready, for a program other
 *     than this one (the benchmarks' baseline); by default the bridge's presence.
 */
export async function launch(options = {}) {
  // The driver picks the inspector's port as free and lets it go before the program binds it; on a busy
  // machine another socket can take it in between, and the program then never answers the driver.
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await launchOnce(options);
    } catch (err) {
      if (!err.inspectorPortTaken || attempt === 3) throw err;
    }
  }
}

const INSPECTOR_PORT_TAKEN = /Failed to start remote inspector server/;

// The new session, or an error marked inspectorPortTaken as soon as the driver's output tells so.
async function newSession(driver, driverProc, ms) {
  let timer;
  const portTaken = new Promise((_, reject) => {
    timer = setInterval(() => {
      if (INSPECTOR_PORT_TAKEN.test(driverProc.output())) {
        const err = new Error("new session: the inspector's port was taken");
        err.inspectorPortTaken = true;
        reject(err);
      }
    }, 100);
  });
  try {
    return await withTimeout(
      Promise.race([driver.getSession(), portTaken]),
      ms,
      "new session",
    );
  } finally {
    clearInterval(timer);
  }
}

async function launchOnce({
  env: extraEnv,
  args = [],
  startTimeoutMs = 30_000,
  dirs: reuse,
  binary = binaryPath,
  prepare,
  readyScript = BRIDGE_READY,
}) {
  if (!fs.existsSync(binary)) {
    throw new Error(
      `program not found at ${binary}: build it first, or set MARGLETS_BIN`,
    );
  }
  const dirs = reuse ?? makeDirs();
  await prepare?.(dirs);
  const env = buildEnv(dirs, extraEnv);
  let driverProc;
  let driver;
  let agent;
  const app = {
    dirs,
    env,
    binaryPath: binary,
    get driver() {
      return driver;
    },
    get driverOutput() {
      return driverProc ? driverProc.output() : "";
    },
    invoke: (cmd, args) => invoke(driver, cmd, args),
    inPage: (fn, ...args) => inPage(driver, fn, ...args),
    inPageFor: (ms, fn, ...args) => inPageFor(driver, ms, fn, ...args),
    /** Loads the page again (the boot runs anew) and waits for the bridge. */
    reload: async () => {
      // A mark on the old document: the refresh may answer before the new one replaces it, and a
      // check that ran on the old one would pass for the new.
      await withTimeout(
        driver.executeScript("window.__beforeReload = true;"),
        5_000,
        "reload mark",
      );
      await withTimeout(driver.navigate().refresh(), startTimeoutMs, "reload");
      await waitForBridge(
        driver,
        driverProc,
        startTimeoutMs,
        `return !window.__beforeReload && (function () { ${readyScript} })();`,
      );
    },
    /** Pids of the program itself (not WebKit's helper processes). */
    programPids: () =>
      pidsWithEnv("MARGLETS_USER_DATA_DIR", env.MARGLETS_USER_DATA_DIR, {
        exe: fs.realpathSync(binary),
      }),
    close: async ({ keepDirs = false } = {}) => {
      if (driver) {
        await withTimeout(driver.quit(), 10_000, "session quit").catch(
          () => {},
        );
        driver = undefined;
      }
      if (driverProc) {
        const { child, exited } = driverProc;
        killGroup(child.pid, "SIGTERM");
        const gone = await within(exited, 5_000, false);
        // The driver may be gone while the program it started still runs in its group.
        killGroup(child.pid, "SIGKILL");
        if (!gone) await within(exited, 2_000);
        liveGroups.delete(child.pid);
        driverProc = undefined;
      }
      // Anything that left the group still carries this launch's marker in its environment.
      const deadline = Date.now() + 5_000;
      for (;;) {
        const left = pidsWithEnv("MARGLETS_E2E_RUN", dirs.root);
        if (left.length === 0 || Date.now() > deadline) break;
        for (const pid of left) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {
            // Already gone.
          }
        }
        await sleep(50);
      }
      agent?.destroy();
      if (keepDirs) return; // still removed when this process exits
      fs.rmSync(dirs.root, {
        recursive: true,
        force: true,
        maxRetries: 5,
        retryDelay: 100,
      });
      liveRoots.delete(dirs.root);
    },
  };

  try {
    driverProc = await startDriver(env);
    agent = new http.Agent({ keepAlive: false });
    const executor = new Executor(
      new HttpClient(`http://127.0.0.1:${driverProc.port}`, agent),
    );
    const caps = new Capabilities();
    caps.set("webkitgtk:browserOptions", {
      binary,
      args: ["--automation", ...args],
    });
    driver = WebDriver.createSession(executor, caps);
    await newSession(driver, driverProc, startTimeoutMs);
    await withTimeout(
      driver.manage().setTimeouts({ script: DEFAULT_SCRIPT_TIMEOUT_MS }),
      5_000,
      "set timeouts",
    );
    await waitForBridge(driver, driverProc, startTimeoutMs, readyScript);
    return app;
  } catch (err) {
    const output = driverProc ? driverProc.output() : "";
    // Folders handed in belong to the caller (a restart on the same data); a retry starts on them again.
    await app.close({ keepDirs: Boolean(reuse) });
    if (output) err.message += `\n--- driver output ---\n${output}`;
    throw err;
  }
}
