// Search at 100,000 entries in the running program: from the query leaving the search box's debounce
// (the page's search call) to the frame that shows the result rows, for a rare, a common and a prefix
// word, against the same full-text statement on the SQLite C API over the same database file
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

// Page side: the next search call for `query` starts the clock; the first frame that shows exactly its
// result rows stops it. The typed word matches no title or tag, so rows come only with an answer, and
// one answer fills at most one page of the list (100 rows, the search's own limit).
function arm(query) {
  const entries = window.electronAPI.entries;
  if (!window.__searchOriginal) window.__searchOriginal = entries.search;
  window.__searchTime = null;
  entries.search = (text) => {
    const answer = window.__searchOriginal(text);
    if (text !== query) return answer;
    const start = performance.now();
    let hits = null;
    const frame = () => {
      const shown = document.querySelectorAll(
        'button[aria-label^="Open entry "]',
      ).length;
      if (hits !== null && hits > 0 && shown === hits) {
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

async function searchOnce(app, box, query) {
  await app.inPage(arm, query);
  await box.sendKeys(query);
  const ms = await app.inPageFor(60_000, async () => {
    for (let i = 0; i < 1200 && window.__searchTime === null; i += 1)
      await new Promise((resolve) => setTimeout(resolve, 25));
    return window.__searchTime;
  });
  if (ms === null) throw new Error(`no result rows for "${query}"`);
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
  return ms;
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
    `Search at ${ENTRIES.toLocaleString("en-US")} entries: the search call after the debounce -> result rows painted, against the same statement on the SQLite C API (${ROUNDS} alternating rounds of ${PER_ROUND}; medians)`,
  );
  for (const [kind, query] of SEARCH_WORDS) {
    const page = [];
    const native = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      for (let i = 0; i < PER_ROUND; i += 1)
        page.push(await searchOnce(app, box, query));
      native.push(...direct(file, query, PER_ROUND));
    }
    const [p, d] = [median(page), median(native)];
    console.log(
      `  ${kind.padEnd(7)} ${query.padEnd(9)} painted ${p.toFixed(1).padStart(7)} ms   C API ${d.toFixed(2).padStart(7)} ms   ratio ${(p / d).toFixed(1)}`,
    );
  }
} finally {
  await app.close();
}
