// Entry search and the entry list through the page's own data layer and the real SQL plugin (the
// plugin compiled into sql_bench_server, reached over a pipe in place of the web view's bridge),
// compared with the same search statement on the SQLite C API. Figures only; nothing fails on a time.
//
// Run from web/: npx vite-node ../bench/search/run.ts <sql_bench_server>
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { createCorpus, SEARCH_WORDS } from "../support/corpus.mjs";

const server = path.resolve(process.argv[2] ?? "");
if (!fs.existsSync(server))
  throw new Error(`sql_bench_server not found: ${server}`);

const TOTAL_ENTRIES = 100_000;
const LIST_ENTRIES = 10_000;
const RUNS = 30;
const WARMUP = 3;
const LIMIT = 100;

// --- the native side over a pipe --------------------------------------------------------------
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-bench-search-"));
const file = path.join(dir, "database", "app.db");
fs.mkdirSync(path.dirname(file));
const child = spawn(server, [file], { stdio: ["pipe", "pipe", "inherit"] });
const waiting = new Map<
  number,
  { resolve: (v: unknown) => void; reject: (e: unknown) => void }
>();
let nextId = 1;
readline.createInterface({ input: child.stdout! }).on("line", (line) => {
  const { id, ok, value } = JSON.parse(line) as {
    id: number;
    ok: boolean;
    value: unknown;
  };
  const w = waiting.get(id)!;
  waiting.delete(id);
  if (ok) w.resolve(value);
  else w.reject(value);
});

function invoke(cmd: string, args?: object): Promise<unknown> {
  if (cmd === "db_url") return Promise.resolve(`sqlite:${file}`);
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    child.stdin!.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
  });
}

const g = globalThis as unknown as { window: typeof globalThis };
g.window = globalThis;
window.__MARGLETS_IPC__ = {
  invoke,
  listen: async () => async () => {},
  media: null,
};

const { initDatabase, getSqlConnection } =
  await import("../../web/src/data/db");
const { EntriesService } = await import("../../web/src/data/services/entries");
const { AudioFilesService } =
  await import("../../web/src/data/services/audioFiles");

// --- data ------------------------------------------------------------------------------------
const { text } = createCorpus();

async function insertEntries(
  from: number,
  to: number,
  takes: boolean,
): Promise<void> {
  const conn = await getSqlConnection();
  const rowsPerStatement = 150;
  await conn.execute("BEGIN");
  for (let start = from; start < to; start += rowsPerStatement) {
    const end = Math.min(to, start + rowsPerStatement);
    const values: unknown[] = [];
    const files: unknown[] = [];
    for (let i = start; i < end; i += 1) {
      const id = crypto.randomUUID();
      const polished = i % 2 === 0 ? `<p>${text(40, i + 1)}</p>` : null;
      values.push(id, `Entry ${i}`, text(60, i), polished, 1_700_000_000 + i);
      if (takes) {
        for (const [n, seconds] of [
          [1, 12.4],
          [2, 30.1],
        ] as const) {
          files.push(
            crypto.randomUUID(),
            id,
            `./entries/${id}/take${n}.wav`,
            `2026-01-0${n}T00:00:00Z`,
            seconds,
          );
        }
      }
    }
    const marks = (count: number, width: number) =>
      Array.from(
        { length: count },
        () => `(${Array(width).fill("?").join(", ")})`,
      ).join(", ");
    await conn.execute(
      `INSERT INTO entries (id, title, raw_text_cache, polished_text, created_at) VALUES ${marks(end - start, 5)}`,
      values as never[],
    );
    if (takes) {
      await conn.execute(
        `INSERT INTO audio_files (id, entry_id, path, created_at, duration_sec) VALUES ${marks((end - start) * 2, 5)}`,
        files as never[],
      );
    }
  }
  await conn.execute("COMMIT");
}

// --- measuring -------------------------------------------------------------------------------
const percentile = (sorted: number[], p: number) =>
  sorted[
    Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)
  ]!;
const fmt = (ms: number) => `${ms.toFixed(2)} ms`.padStart(11);

async function timePage(
  fn: () => Promise<unknown>,
  runs: number,
  warmup: number,
): Promise<number[]> {
  for (let i = 0; i < warmup; i += 1) await fn();
  const times: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    await fn();
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b);
}

function timeDirect(match: string, runs: number): number[] {
  const args = ["--direct", file, match, String(LIMIT), String(runs + WARMUP)];
  const out = execFileSync(server, args, { encoding: "utf8" });
  return (JSON.parse(out) as { ms: number[] }).ms.slice(WARMUP);
}

try {
  const silent = console.log;
  console.log = () => {};
  await initDatabase();
  console.log = silent;

  console.log(
    `entry list: EntriesService.getAllWithDuration at ${LIST_ENTRIES.toLocaleString("en")} entries, 2 takes each`,
  );
  await insertEntries(0, LIST_ENTRIES, true);
  const withDuration = await timePage(
    () => EntriesService.getAllWithDuration(),
    5,
    1,
  );
  const plain = await timePage(() => EntriesService.getAll(), 5, 1);
  // For the record, once: a duration query per entry, each scanning every take (no index on entry_id).
  const perEntry = await timePage(
    async () => {
      const all = await EntriesService.getAll();
      return Promise.all(
        all.map((e) => AudioFilesService.calculateTotalDuration(e.id)),
      );
    },
    1,
    0,
  );
  console.log(
    `  getAllWithDuration          p50 ${fmt(percentile(withDuration, 50))}   (durations in one grouped read)`,
  );
  console.log(
    `  getAll alone                p50 ${fmt(percentile(plain, 50))}`,
  );
  console.log(
    `  one duration query per entry    ${fmt(perEntry[0]!)}   (single run, for comparison)`,
  );

  const filling = performance.now();
  await insertEntries(LIST_ENTRIES, TOTAL_ENTRIES, false);
  const filled = performance.now() - filling;
  console.log();
  console.log(
    `entry search: EntriesService.search at ${TOTAL_ENTRIES.toLocaleString("en")} entries vs the same statement on the SQLite C API (${RUNS} runs each, in 3 alternating rounds after ${WARMUP} warm-up runs)`,
  );
  console.log(
    `  (${(TOTAL_ENTRIES - LIST_ENTRIES).toLocaleString("en")} entries added through the plugin in ${(filled / 1000).toFixed(1)} s, index triggers included)`,
  );
  console.log(
    "  query                 hits   page p50   page p95 direct p50 direct p95   ratio p50 ratio p95",
  );
  for (const [kind, query] of SEARCH_WORDS as [string, string][]) {
    const label = `${kind.padEnd(7)} ${query}`;
    const hits = (await EntriesService.search(query)).length;
    // Alternating rounds, so a change in the machine's load falls on both sides alike.
    const page: number[] = [];
    const direct: number[] = [];
    for (let round = 0; round < 3; round += 1) {
      page.push(
        ...(await timePage(
          () => EntriesService.search(query),
          RUNS / 3,
          WARMUP,
        )),
      );
      direct.push(...timeDirect(`${query}*`, RUNS / 3));
    }
    page.sort((a, b) => a - b);
    direct.sort((a, b) => a - b);
    const [p50, p95, d50, d95] = [
      percentile(page, 50),
      percentile(page, 95),
      percentile(direct, 50),
      percentile(direct, 95),
    ];
    console.log(
      `  ${label.padEnd(18)} ${String(hits).padStart(7)} ${fmt(p50)}${fmt(p95)}${fmt(d50)}${fmt(d95)}   ${(p50 / d50).toFixed(2).padStart(8)}x ${(p95 / d95).toFixed(2).padStart(8)}x`,
    );
  }

  // Every save of an entry rewrites its index row; the triggers find it by scanning entry_id.
  const [sample] = await EntriesService.getAll();
  let n = 0;
  const saves = await timePage(
    () => EntriesService.update(sample!.id, { title: `Saved ${n++}` }),
    10,
    2,
  );
  console.log();
  console.log(
    `entry save: EntriesService.update of one title at ${TOTAL_ENTRIES.toLocaleString("en")} entries   p50 ${fmt(percentile(saves, 50))}  p95 ${fmt(percentile(saves, 95))}`,
  );
} finally {
  child.stdin!.end();
  await new Promise((resolve) => child.once("exit", resolve));
  fs.rmSync(dir, { recursive: true, force: true });
}
