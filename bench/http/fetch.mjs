// The page's fetch over the HTTP plugin against the web view's own fetch, for the same loopback URLs:
// time to the first body byte, a token-like stream of small events, and bulk throughput. Both are
// timed inside the page. Figures only: nothing here fails on a time.
import http from "node:http";
import { launch } from "../../tests/e2e/harness.mjs";
import {
  bundleHttpClient,
  installHttpClient,
} from "../../tests/e2e/page-http.mjs";

const FIRST_BYTE_RUNS = 200;
const EVENTS = 2000;
const EVENT_BYTES = 120;
const BULK_BYTES = 16 * 1024 * 1024;
const BULK_RUNS = 5;
const WARMUP = 10;

// The web view's fetch is a cross-origin request from the app's page: it needs the CORS header.
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.setHeader("Cache-Control", "no-store");
  if (url.pathname === "/first-byte") {
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end("x");
  } else if (url.pathname === "/events") {
    // One write per event, as a language-model server sends its deltas.
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    const event = `data: ${"t".repeat(EVENT_BYTES - 8)}\n\n`;
    let left = EVENTS;
    const next = () => {
      while (left > 0) {
        left -= 1;
        if (!res.write(event)) return res.once("drain", next);
      }
      res.end();
    };
    next();
  } else if (url.pathname === "/bulk") {
    res.writeHead(200, { "Content-Type": "application/octet-stream" });
    const piece = Buffer.alloc(64 * 1024, 7);
    let left = BULK_BYTES;
    const next = () => {
      while (left > 0) {
        const n = Math.min(left, piece.length);
        left -= n;
        if (!res.write(n === piece.length ? piece : piece.subarray(0, n)))
          return res.once("drain", next);
      }
      res.end();
    };
    next();
  } else {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

function percentile(sorted, p) {
  return sorted[
    Math.min(
      sorted.length - 1,
      Math.max(0, Math.ceil((p / 100) * sorted.length) - 1),
    )
  ];
}

const bundle = await bundleHttpClient();
const app = await launch();
try {
  await installHttpClient(app, bundle);
  const results = {};
  for (const which of ["plugin", "webview"]) {
    results[which] = await app.inPageFor(
      600_000,
      async (which, origin, runs, warmup, bulkRuns) => {
        const f =
          which === "plugin"
            ? window.__MARGLETS_HTTP_E2E__.nativeFetch
            : window.fetch.bind(window);
        const firstByte = async () => {
          const start = performance.now();
          const res = await f(`${origin}/first-byte`);
          const reader = res.body.getReader();
          await reader.read();
          const at = performance.now() - start;
          while (!(await reader.read()).done);
          return at;
        };
        const drain = async (path) => {
          const start = performance.now();
          const res = await f(`${origin}${path}`);
          const reader = res.body.getReader();
          let bytes = 0;
          let chunks = 0;
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            bytes += value.length;
            chunks += 1;
          }
          return { ms: performance.now() - start, bytes, chunks };
        };
        for (let i = 0; i < warmup; i += 1) await firstByte();
        const samples = [];
        const start = performance.now();
        for (let i = 0; i < runs; i += 1) samples.push(await firstByte());
        const firstByteMean = (performance.now() - start) / runs;
        await drain("/events");
        const events = await drain("/events");
        await drain("/bulk");
        const bulk = [];
        for (let i = 0; i < bulkRuns; i += 1) bulk.push(await drain("/bulk"));
        return { samples, firstByteMean, events, bulk };
      },
      which,
      origin,
      FIRST_BYTE_RUNS,
      WARMUP,
      BULK_RUNS,
    );
  }

  const fmt = (ms) => `${ms.toFixed(2)} ms`;
  const mibps = (r) => r.bytes / (1024 * 1024) / (r.ms / 1000);
  const summary = {};
  for (const [which, r] of Object.entries(results)) {
    const sorted = [...r.samples].sort((a, b) => a - b);
    const bulkRates = r.bulk.map(mibps).sort((a, b) => a - b);
    summary[which] = {
      firstByteMean: r.firstByteMean,
      firstByteP50: percentile(sorted, 50),
      firstByteP99: percentile(sorted, 99),
      eventsMs: r.events.ms,
      eventChunks: r.events.chunks,
      bulkMiBps: percentile(bulkRates, 50),
      bulkChunks: r.bulk[0].chunks,
    };
  }
  const p = summary.plugin;
  const w = summary.webview;
  console.log(
    `http fetch: page fetch over the HTTP plugin vs the web view's own fetch, loopback server`,
  );
  console.log(
    `  first body byte, ${FIRST_BYTE_RUNS} sequential requests (mean from the total; p50/p99 on a coarse page clock)`,
  );
  for (const [name, s] of [
    ["plugin ", p],
    ["webview", w],
  ]) {
    console.log(
      `    ${name}  mean ${fmt(s.firstByteMean)}  p50 ${fmt(s.firstByteP50)}  p99 ${fmt(s.firstByteP99)}`,
    );
  }
  console.log(
    `  ${EVENTS} events of ${EVENT_BYTES} bytes, each written on its own`,
  );
  for (const [name, s] of [
    ["plugin ", p],
    ["webview", w],
  ]) {
    console.log(
      `    ${name}  ${fmt(s.eventsMs)}  (${s.eventChunks} chunks read)`,
    );
  }
  console.log(
    `  bulk ${BULK_BYTES / (1024 * 1024)} MiB, median of ${BULK_RUNS}`,
  );
  for (const [name, s] of [
    ["plugin ", p],
    ["webview", w],
  ]) {
    console.log(
      `    ${name}  ${s.bulkMiBps.toFixed(1)} MiB/s  (${s.bulkChunks} chunks read)`,
    );
  }
  console.log(`  ratios plugin/webview:`);
  console.log(
    `    first-byte latency  ${(p.firstByteMean / w.firstByteMean).toFixed(2)}x`,
  );
  console.log(
    `    event stream time   ${(p.eventsMs / w.eventsMs).toFixed(2)}x`,
  );
  console.log(
    `    bulk throughput     ${(p.bulkMiBps / w.bulkMiBps).toFixed(2)}x`,
  );
} finally {
  await app.close();
  server.close();
}
