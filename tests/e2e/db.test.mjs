// The page's boot opens the database through the SQL plugin, migrates it and seeds the templates;
// the test then reads and writes through the same plugin commands the page uses.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch, waitFor } from "./harness.mjs";

const TABLES = ["audio_files", "entries", "marglets", "settings", "templates", "transcript_segments"];
const ENTRY = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";

describe("database", { timeout: 120_000 }, () => {
  let app;
  let url;

  const ok = async (cmd, args) => {
    const res = await app.invoke(cmd, args);
    assert.equal(res.ok, true, `${cmd}: ${JSON.stringify(res.error)}`);
    return res.value;
  };
  const select = (query, values = []) => ok("plugin:sql|select", { db: url, query, values });

  before(async () => {
    app = await launch();
    url = await ok("db_url");
    // Answers the page's own handle: a second load shares the page's connection.
    assert.equal(await ok("plugin:sql|load", { db: url }), url);
    // The boot runs the migration and the seeding by itself; wait until the last template is in.
    await waitFor(
      async () => {
        const seeded = await app.invoke("plugin:sql|select", {
          db: url,
          query: "SELECT count(*) AS n FROM templates WHERE is_system = 1",
        });
        if (!(seeded.ok && seeded.value[0].n === 7)) throw new Error(JSON.stringify(seeded));
        return true;
      },
      "the templates seeded",
      30_000,
    );
  });

  after(async () => {
    await app?.close();
  });

  test("the boot created the schema, the index and one migration record in the data folder", async () => {
    assert.equal(url, `sqlite:${path.join(app.dirs.dataDir, "database", "app.db")}`);
    assert.ok(fs.existsSync(path.join(app.dirs.dataDir, "database", "app.db")));
    const objects = (
      await select("SELECT type || ' ' || name AS o FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")
    ).map((r) => r.o);
    for (const table of [...TABLES, "__drizzle_migrations", "entries_fts"]) {
      assert.ok(objects.includes(`table ${table}`), `${table} in ${objects}`);
    }
    for (const trigger of ["entries_fts_ai", "entries_fts_ad", "entries_fts_au"]) {
      assert.ok(objects.includes(`trigger ${trigger}`), trigger);
    }
    const [record, ...more] = await select("SELECT hash, created_at FROM __drizzle_migrations");
    assert.deepEqual(more, []);
    assert.match(record.hash, /^[0-9a-f]{64}$/);
    assert.equal(record.created_at, 1777477490603);
  });

  test("an entry written through the plugin reads back and is found by the index", async () => {
    const written = await ok("plugin:sql|execute", {
      db: url,
      query:
        "INSERT INTO entries (id, title, raw_text_cache, processing_config, is_favorite) VALUES ($1, $2, $3, $4, $5)",
      values: [ENTRY, "Trip", "We met at the cafe in 2024.", { style_id: "clean-up" }, true],
    });
    assert.equal(written.rowsAffected, 1);
    const [entry] = await select(
      "SELECT id, title, is_favorite, processing_config, status, typeof(created_at) AS t FROM entries WHERE id = $1",
      [ENTRY],
    );
    assert.deepEqual(entry, {
      id: ENTRY,
      title: "Trip",
      is_favorite: 1,
      processing_config: '{"style_id":"clean-up"}',
      status: "done",
      t: "integer",
    });
    const hits = await select(
      "SELECT entry_id, snippet(entries_fts, -1, '', '', '…', 12) AS snippet FROM entries_fts WHERE entries_fts MATCH $1 ORDER BY rank LIMIT $2",
      ["café* 2024*", 100],
    );
    assert.deepEqual(hits, [{ entry_id: ENTRY, snippet: "We met at the cafe in 2024." }]);

    // The query layer's form: arrays in column order, repeated names kept apart.
    const arrays = await ok("plugin:sql|select", {
      db: url,
      // The boot has made a default entry of its own; only this one is looked at.
      query:
        "SELECT e.id, f.entry_id AS id FROM entries e JOIN entries_fts f ON f.entry_id = e.id WHERE e.id = $1",
      values: [ENTRY],
      rowMode: "array",
    });
    assert.deepEqual(arrays, { columns: ["id", "id"], rows: [[ENTRY, ENTRY]] });
  });

  test("page SQL cannot reach another file", async () => {
    const other = `sqlite:${path.join(app.dirs.root, "other.db")}`;
    assert.deepEqual(await app.invoke("plugin:sql|load", { db: other }), {
      ok: false,
      error: `Refusing to load database ${other}: only the application database (${url}) may be loaded`,
    });
    const attach = await app.invoke("plugin:sql|execute", {
      db: url,
      query: `ATTACH '${path.join(app.dirs.root, "other.db")}' AS o`,
    });
    assert.deepEqual(attach, { ok: false, error: "error returned from database: (code: 23) not authorized" });
    assert.equal(fs.existsSync(path.join(app.dirs.root, "other.db")), false);
  });
});
