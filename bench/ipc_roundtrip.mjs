// Sequential page-to-native round trips of an inline command, timed inside the page.
import { launch } from "../tests/e2e/harness.mjs";

const WARMUP = 200;
const CALLS = 5000;
const BATCH = 10;

function percentile(sorted, p) {
  // Nearest rank: a value that was actually measured.
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

const app = await launch();
try {
  // Generous: a loaded machine must give a slow figure, not a failure.
  const run = await app.inPageFor(
    300_000,
    async (warmup, calls) => {
      const m = window.__MARGLETS__;
      for (let i = 0; i < warmup; i += 1) await m.invoke("user_data_dir");
      const samples = new Array(calls);
      const start = performance.now();
      let prev = start;
      for (let i = 0; i < calls; i += 1) {
        await m.invoke("user_data_dir");
        const now = performance.now();
        samples[i] = now - prev;
        prev = now;
      }
      // The page clock is coarsened; its smallest step bounds what a single sample can show.
      let a = performance.now();
      let b = a;
      while (b === a) b = performance.now();
      return { samples, total: prev - start, tick: b - a };
    },
    WARMUP,
    CALLS,
  );
  const sorted = [...run.samples].sort((x, y) => x - y);
  // Ten-call averages resolve a tenth of the clock step, where single calls mostly read 0 or 1 step.
  const batches = [];
  for (let i = 0; i + BATCH <= CALLS; i += BATCH) {
    batches.push(run.samples.slice(i, i + BATCH).reduce((x, y) => x + y, 0) / BATCH);
  }
  batches.sort((x, y) => x - y);
  const mean = run.total / CALLS;
  const fmt = (ms) => `${ms.toFixed(3)} ms`;
  console.log(
    `ipc round trip: invoke("user_data_dir"), ${CALLS} sequential calls after ${WARMUP} warm-up`,
  );
  console.log(`  page clock step            ${fmt(run.tick)}`);
  console.log(
    `  per call       p50 ${fmt(percentile(sorted, 50))}  p99 ${fmt(percentile(sorted, 99))}  max ${fmt(sorted.at(-1))}`,
  );
  console.log(
    `  ${BATCH}-call average p50 ${fmt(percentile(batches, 50))}  p99 ${fmt(percentile(batches, 99))}`,
  );
  console.log(`  mean           ${fmt(mean)}`);
  console.log(`  calls/s        ${Math.round(CALLS / (run.total / 1000))}`);
} finally {
  await app.close();
}
