// What a user feels at start, against the smallest program of the app's kind (bench/baseline: one
// GTK 3 + WebKitGTK 4.1 window, a tiny page from a secure custom scheme, a message handler that
// replies), measured in the same run:
// - start to interactive UI: process start -> the main screen painted with a ready data folder of ten
//   entries and the page free for input ("marglets:main-screen"), against the baseline's process start
//   -> its page's first message;
// - idle memory: PSS summed over the program and every descendant (WebKit's web and network
//   processes) 3 s after that, with no model server running;
// - the entry list at 10,000 entries: process start -> the first rows painted, one click on a tag in
//   the tag filter and one keystroke in the search box (each to its painted frame), against the
//   baseline page building the same 10,000 rows from one script, with a tag button and a search box.
// App and baseline are started the same way (through WebKitWebDriver), interleaved, each launch on
// fresh home, XDG and data folders; medians. Figures only: nothing here fails on a time.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { setTimeout as sleep } from "node:timers/promises";
import { launch, repoRoot } from "../tests/e2e/harness.mjs";
import { copyFolders, makeReadyFolders } from "./support/ready_folders.mjs";
import {
  earliestStartMs,
  median,
  processTree,
  pssKb,
} from "./support/process.mjs";

const { By } = createRequire(
  path.join(repoRoot, "tests", "e2e", "package.json"),
)("selenium-webdriver");

// MARGLETS_BENCH_RUNS: fewer launches, for a quick look.
const RUNS = Number(process.env.MARGLETS_BENCH_RUNS) || 5;
const LIST_ENTRIES = 10_000;
const CLICKS = 6;
const KEYS = 10;
const IDLE_MS = 3_000;
const buildDir = path.resolve(
  process.env.MARGLETS_BUILD_DIR || path.join(repoRoot, "build"),
);
const baselineBinary = path.join(buildDir, "bench", "baseline", "baseline_app");

// Page side: the event's time -> the first task after the next frame (painted by then), per event.
function installProbe(type) {
  window.__latencies = [];
  if (window.__probe)
    document.removeEventListener(window.__probeType, window.__probe, true);
  window.__probeType = type;
  window.__probe = (event) => {
    const start = event.timeStamp;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () =>
        window.__latencies.push(performance.now() - start);
      channel.port2.postMessage(0);
    });
  };
  document.addEventListener(type, window.__probe, true);
}

/** Measures each of `count` actions alone: the next one starts once the last one's frame is in. */
async function latencies(app, type, count, act) {
  await app.inPage(installProbe, type);
  for (let i = 0; i < count; i += 1) {
    await act(i);
    await app.inPageFor(
      30_000,
      async (expected) => {
        for (let n = 0; n < 600 && window.__latencies.length < expected; n += 1)
          await new Promise((resolve) => setTimeout(resolve, 25));
      },
      i + 1,
    );
    await sleep(100);
  }
  return app.inPage(async () => window.__latencies);
}

const clicks = (app, locator) =>
  latencies(app, "click", CLICKS, async () =>
    (await app.driver.findElement(locator)).click(),
  );

async function keystrokes(app, locator) {
  const box = await app.driver.findElement(locator);
  await box.click();
  // Half of them type, the other half erase.
  return latencies(app, "keydown", KEYS, (i) =>
    box.sendKeys(i < KEYS / 2 ? "e" : "\uE003"),
  );
}

/** PSS of the program and its descendants, and whether a model server is among them. */
function memory(app) {
  const tree = processTree(app.programPids());
  let kb = 0;
  for (const { pid } of tree) {
    try {
      kb += pssKb(pid);
    } catch {
      // gone meanwhile
    }
  }
  return {
    mb: kb / 1024,
    names: tree.map((p) => p.name),
    server: tree.some((p) => /llama/.test(p.name)),
  };
}

/** One launch of the app on a copy of `template`: start to the main screen, memory, and list actions. */
async function appRun(template, { list = false } = {}) {
  const app = await launch({
    dirs: copyFolders(template),
    startTimeoutMs: 120_000,
  });
  try {
    const start = earliestStartMs(app.programPids());
    const shown = await app.inPageFor(120_000, async () => {
      for (;;) {
        const mark = performance.getEntriesByName("marglets:main-screen")[0];
        if (mark) return performance.timeOrigin + mark.startTime;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    });
    const result = { ready: shown - start };
    await sleep(Math.max(0, shown + IDLE_MS - Date.now()));
    result.memory = memory(app);
    if (list) {
      const rows = await app.inPage(
        async () =>
          document.querySelectorAll('button[aria-label^="Open entry "]').length,
      );
      if (rows === 0) throw new Error("the entry list shows no rows");
      await (
        await app.driver.findElement(By.css('[aria-label="Filter by tags"]'))
      ).click();
      const tag = By.xpath(
        '//*[@cmdk-item][starts-with(normalize-space(.), "tag-3")]',
      );
      await app.driver.findElement(tag);
      result.click = median(await clicks(app, tag));
      await app.driver.actions().sendKeys("\uE00C").perform(); // Escape closes the popover
      result.key = median(
        await keystrokes(app, By.css('input[placeholder="Search..."]')),
      );
    }
    return result;
  } finally {
    await app.close();
  }
}

/**
 * One launch of the baseline, started as the app is (on the harness's fresh, empty folders): start to
 * its first message, memory, list actions.
 */
async function baselineRun({ rows = 0 } = {}) {
  const app = await launch({
    binary: baselineBinary,
    args: rows > 0 ? [`--rows=${rows}`] : [],
    readyScript:
      "return !!(window.__baseline && window.__baseline.firstMessageAt);",
    startTimeoutMs: 120_000,
  });
  try {
    const start = earliestStartMs(app.programPids());
    const first = await app.inPage(
      async () => window.__baseline.firstMessageAt,
    );
    const result = { ready: first - start };
    await sleep(Math.max(0, first + IDLE_MS - Date.now()));
    result.memory = memory(app);
    if (rows > 0) {
      result.click = median(
        await clicks(app, By.xpath('//button[normalize-space(.)="tag-3"]')),
      );
      result.key = median(
        await keystrokes(app, By.css('input[placeholder="Plain search"]')),
      );
    }
    return result;
  } finally {
    await app.close();
  }
}

/**
 * The front end the measured program embeds: each file of its assets, raw and gzipped, those the page
 * asks for before its first screen (named in index.html) marked "start".
 */
function bundleSizes() {
  const dist = path.join(buildDir, "web-dist");
  const assets = path.join(dist, "assets");
  if (!fs.existsSync(assets)) return [`  (no front end in ${assets})`];
  const index = fs.readFileSync(path.join(dist, "index.html"), "utf8");
  const kb = (bytes) => `${(bytes / 1024).toFixed(1).padStart(8)} kB`;
  const files = fs
    .readdirSync(assets)
    .filter((name) => /\.(js|css)$/.test(name))
    .map((name) => {
      const bytes = fs.readFileSync(path.join(assets, name));
      return { name, raw: bytes.length, gzip: gzipSync(bytes).length };
    })
    .sort((a, b) => b.raw - a.raw);
  const atStart = files.filter((f) => index.includes(`/assets/${f.name}`));
  const sum = (list, key) => list.reduce((total, f) => total + f[key], 0);
  return [
    `Front end (${path.relative(repoRoot, dist) || dist}), ${files.length} files; "start": loaded before the first screen`,
    ...files.map(
      (f) =>
        `  ${f.name.padEnd(40)} raw ${kb(f.raw)}   gzip ${kb(f.gzip)}${atStart.includes(f) ? "   start" : ""}`,
    ),
    `  ${"at start".padEnd(40)} raw ${kb(sum(atStart, "raw"))}   gzip ${kb(sum(atStart, "gzip"))}`,
    `  ${"all".padEnd(40)} raw ${kb(sum(files, "raw"))}   gzip ${kb(sum(files, "gzip"))}`,
  ];
}

const ten = await makeReadyFolders(10);
const many = await makeReadyFolders(LIST_ENTRIES);
const runs = { app: [], base: [], appList: [], baseList: [] };
for (let i = 0; i < RUNS; i += 1) {
  runs.app.push(await appRun(ten));
  runs.base.push(await baselineRun());
  runs.appList.push(await appRun(many, { list: true }));
  runs.baseList.push(await baselineRun({ rows: LIST_ENTRIES }));
}

const fmt = (value, unit) =>
  `${value.toFixed(unit === "MB" ? 0 : 1).padStart(8)} ${unit}`;
const memoryMb = (r) => r.memory.mb;
const lines = [
  [
    `App against the baseline program, medians of ${RUNS} interleaved launches each (fresh folders, both through WebKitWebDriver)`,
  ],
  ["start to interactive UI", "app", "base", "ready", "ms"],
  ["idle memory (PSS, 3 s idle)", "app", "base", memoryMb, "MB"],
  [
    `entry list at ${LIST_ENTRIES.toLocaleString("en-US")} entries, against the baseline page building the same rows:`,
  ],
  ["start to first rows painted", "appList", "baseList", "ready", "ms"],
  ["tag filter click to frame", "appList", "baseList", "click", "ms"],
  ["search keystroke to frame", "appList", "baseList", "key", "ms"],
];
for (const [name, ours, theirs, key, unit] of lines) {
  if (ours === undefined) {
    console.log(name);
    continue;
  }
  const value = (r) => (typeof key === "function" ? key(r) : r[key]);
  const a = median(runs[ours].map(value));
  const b = median(runs[theirs].map(value));
  console.log(
    `  ${name.padEnd(30)} app ${fmt(a, unit)}   baseline ${fmt(b, unit)}   ratio ${(a / b).toFixed(2)}`,
  );
}
const last = runs.app.at(-1).memory;
console.log(
  `  processes counted (last app launch): ${last.names.join(", ")}${last.server ? "  [a model server was running]" : ""}`,
);
console.log(
  `  processes counted (last baseline launch): ${runs.base.at(-1).memory.names.join(", ")}`,
);
console.log();
for (const line of bundleSizes()) console.log(line);
