// Search at 100,000 entries in the running program: from the query leaving the search box's debounce
// (the page's search call) to the frame that shows the result rows, for a rare, a common and a prefix
// word, against one plain script that makes the same search call and paints the same rows itself, and
// against the same full-text statement on the SQLite C API over the same database file
// (sql_bench_server --direct, as bench/search/run.ts uses it). Figures only: nothing fails on a time.
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launch, repoRoot } from "../../tests/e2e/harness.mjs";
import { SEARCH_WORDS } from "../support/corpus.mjs";
import { median } from "../support/process.mjs";
import { copyFolders, makeReadyFolders } from "../support/ready_folders.mjs";

const { By, Key } = createRequire(
  path.join(repoRoot, "tests", "e2e", "package.json"),
)("selenium-webdriver");

const ENTRIES = 100_000;
const ROUNDS = 3;
const PER_ROUND = 5;
const LIMIT = 100; // the page's search limit
const buildDir = path.resolve(
  process.env.MARGLETS_BUILD_DIR || path.join(repoRoot, "build"),
);
const server = path.join(buildDir, "bench", "search", "sql_bench_server");

// Page side: the next search call for `query` starts the clock; the first frame that shows its result
// rows stops it. The typed word matches no title or tag, so rows come only with an answer. A list that
// holds only the rows near the view says on each row how long the whole list is (aria-setsize); a list
// without that shows every row of the answer (at most the search's limit).
function arm(query) {
  const entries = window.electronAPI.entries;
  if (!window.__searchOriginal) window.__searchOriginal = entries.search;
  window.__searchTime = null;
  window.__searchRows = 0;
  entries.search = (text) => {
    const answer = window.__searchOriginal(text);
    if (text !== query) return answer;
    const start = performance.now();
    let hits = null;
    const frame = () => {
      const shown = document.querySelectorAll(
        'button[aria-label^="Open entry "]',
      );
      const size = shown[0]?.closest("li")?.getAttribute("aria-setsize");
      const whole =
        size === null || size === undefined ? shown.length : Number(size);
      if (hits !== null && hits > 0 && shown.length > 0 && whole === hits) {
        window.__searchRows = shown.length;
        const channel = new MessageChannel();
        channel.port1.onmessage = () =>
          (window.__searchTime = performance.now() - start);
        channel.port2.postMessage(0);
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    return answer.then((found) => {
      hits = found.length;
      return found;
    });
  };
}

// The same search call and as many rows as the page showed (title, date, snippet), built by one
// script into a plain list over the page, to the frame that shows them.
async function plainRows(query, count) {
  if (!window.__titles) {
    window.__titles = new Map();
    for (const entry of await window.electronAPI.entries.getAll())
      window.__titles.set(entry.id, entry);
  }
  const start = performance.now();
  const found = await window.__searchOriginal(query);
  const list = document.createElement("ul");
  list.style.cssText =
    "position:fixed;left:0;top:0;width:300px;height:100vh;overflow:auto;margin:0;padding:8px;list-style:none;background:white;z-index:99;font:14px sans-serif";
  for (const hit of found.slice(0, count)) {
    const entry = window.__titles.get(hit.entryId);
    const row = document.createElement("li");
    row.style.cssText = "padding:10px 12px";
    const title = document.createElement("button");
    title.textContent = entry?.title ?? "";
    const date = document.createElement("div");
    date.textContent = new Date(entry?.createdAt ?? 0).toLocaleDateString();
    const snippet = document.createElement("div");
    snippet.textContent = hit.snippet;
    row.append(title, date, snippet);
    list.append(row);
  }
  document.body.append(list);
  await new Promise((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    }),
  );
  const ms = performance.now() - start;
  list.remove();
  return ms;
}

async function searchOnce(app, box, query) {
  await app.inPage(arm, query);
  await box.sendKeys(query);
  const ms = await app.inPageFor(60_000, async () => {
    for (let i = 0; i < 1200 && window.__searchTime === null; i += 1)
      await new Promise((resolve) => setTimeout(resolve, 25));
    return window.__searchTime;
  });
  if (ms === null) throw new Error(`no result rows for "${query}"`);
  const rows = await app.inPage(async () => window.__searchRows);
  // Cleared: the whole list comes back before the next query.
  await box.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  await app.driver.wait(
    async () =>
      (await app.inPage(
        async () =>
          document.querySelectorAll('button[aria-label^="Open entry "]').length,
      )) > 0,
    30_000,
  );
  await sleep(300);
  return { ms, rows };
}

function direct(file, query, runs) {
  const out = execFileSync(
    server,
    ["--direct", file, `${query}*`, String(LIMIT), String(runs + 1)],
    {
      encoding: "utf8",
    },
  );
  return JSON.parse(out).ms.slice(1); // the first run warms the cache
}

const template = await makeReadyFolders(ENTRIES, { text: true });
const app = await launch({
  dirs: copyFolders(template),
  startTimeoutMs: 300_000,
});
try {
  await app.inPageFor(300_000, async () => {
    while (performance.getEntriesByName("marglets:main-screen").length === 0)
      await new Promise((resolve) => setTimeout(resolve, 50));
  });
  const file = path.join(app.dirs.dataDir, "database", "app.db");
  const box = await app.driver.findElement(
    By.css('input[placeholder="Search..."]'),
  );
  await box.click();
  await searchOnce(app, box, SEARCH_WORDS[1][1]); // warms the page and the database

  console.log(
    `Search at ${ENTRIES.toLocaleString("en-US")} entries: the search call after the debounce -> result rows painted, against one plain script painting the same rows after the same call, and the same statement on the SQLite C API (${ROUNDS} alternating rounds of ${PER_ROUND}; medians)`,
  );
  for (const [kind, query] of SEARCH_WORDS) {
    const page = [];
    const plain = [];
    const native = [];
    let rows = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      for (let i = 0; i < PER_ROUND; i += 1) {
        const shown = await searchOnce(app, box, query);
        page.push(shown.ms);
        rows = shown.rows;
        plain.push(await app.inPageFor(120_000, plainRows, query, rows));
        await sleep(100);
      }
      native.push(...direct(file, query, PER_ROUND));
    }
    const [p, s, d] = [median(page), median(plain), median(native)];
    console.log(
      `  ${kind.padEnd(7)} ${query.padEnd(9)} painted ${p.toFixed(1).padStart(7)} ms (${rows} rows)   plain script ${s.toFixed(1).padStart(7)} ms   ratio ${(p / s).toFixed(2)}   C API ${d.toFixed(2).padStart(7)} ms   ratio ${(p / d).toFixed(1)}`,
    );
  }
} finally {
  await app.close();
}
