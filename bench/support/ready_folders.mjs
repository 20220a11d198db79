// Ready data folders for the benchmarks: made once per run of a benchmark (a program set up as after the
// onboarding, its entries written through the page's SQL plugin, the entry list's sidebar open), then
// copied afresh (home, XDG and data folders alike) for every launch measured.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchReady } from "../../tests/e2e/ready.mjs";
import { createCorpus, listRow } from "./corpus.mjs";

const BATCH = 1_000;
const ROWS_PER_STATEMENT = 150;
const copies = new Set();

process.once("exit", () => {
  for (const root of copies) fs.rmSync(root, { recursive: true, force: true });
});

// Page side: one batch of rows in one transaction, 150 rows to a statement.
async function insertBatch(rows, perStatement) {
  const invoke = window.__MARGLETS__.invoke;
  const db = await invoke("db_url");
  const run = (query, values = []) =>
    invoke("plugin:sql|execute", { db, query, values });
  await run("BEGIN");
  try {
    for (let at = 0; at < rows.length; at += perStatement) {
      const part = rows.slice(at, at + perStatement);
      const marks = part.map(() => "(?, ?, ?, ?, ?, ?, ?)").join(", ");
      await run(
        `INSERT INTO entries (id, title, tags, raw_text_cache, polished_text, created_at, updated_at) VALUES ${marks}`,
        part.flatMap((r) => [
          crypto.randomUUID(),
          r.title,
          r.tags,
          r.raw,
          r.polished,
          r.created,
          r.created,
        ]),
      );
    }
    await run("COMMIT");
  } catch (error) {
    await run("ROLLBACK").catch(() => {});
    throw error;
  }
}

/**
 * A ready data folder with `count` entries: the list rows of corpus.listRow, one minute apart, and with
 * `text` the search corpus as their transcripts (the same entries bench/search/run.ts makes).
 */
export async function makeReadyFolders(count, { text = false } = {}) {
  const app = await launchReady();
  try {
    // Only the entries made here: not the default one the first start made.
    await app.inPage(async () => {
      const invoke = window.__MARGLETS__.invoke;
      const db = await invoke("db_url");
      await invoke("plugin:sql|execute", {
        db,
        query: "DELETE FROM entries",
        values: [],
      });
    });
    const corpus = text ? createCorpus() : null;
    const now = Math.floor(Date.now() / 1000);
    for (let from = 0; from < count; from += BATCH) {
      const rows = [];
      for (let i = from; i < Math.min(count, from + BATCH); i += 1) {
        const row = listRow(i);
        rows.push({
          title: row.title,
          tags: JSON.stringify(row.tags),
          raw: corpus ? corpus.text(60, i) : "",
          polished:
            corpus && i % 2 === 0 ? `<p>${corpus.text(40, i + 1)}</p>` : "",
          created: now - row.minutesAgo * 60,
        });
      }
      await app.inPageFor(600_000, insertBatch, rows, ROWS_PER_STATEMENT);
    }
    // The sidebar with the entry list open, as the user left it.
    await app.inPage(() => {
      document.cookie = "sidebar_state=true; path=/; max-age=604800";
    });
    await app.close({ keepDirs: true });
    return app.dirs;
  } catch (error) {
    await app.close();
    throw error;
  }
}

/** A fresh copy of the folders for one launch (removed with the launch, or when this process ends). */
export function copyFolders(template) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-bench-"));
  copies.add(root);
  fs.cpSync(template.root, root, {
    recursive: true,
    // Sockets and locks of the last run are not part of the data.
    filter: (source) => !fs.lstatSync(source).isSocket(),
  });
  const dirs = {};
  for (const [key, value] of Object.entries(template)) {
    dirs[key] =
      typeof value === "string" ? value.replace(template.root, root) : value;
  }
  return dirs;
}
