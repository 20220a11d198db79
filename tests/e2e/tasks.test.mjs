// Slow task commands run on the worker pool and hold up nothing else.
import assert from "node:assert/strict";
import os from "node:os";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";

describe("tasks", { timeout: 60_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    await app?.close();
  });

  test("inline and sync commands sent behind a sleeping task answer before it", async () => {
    const order = await app.inPage(async () => {
      const m = window.__MARGLETS__;
      const order = [];
      const sleeping = m.invoke("test_sleep", { ms: 2000 }).then((v) => order.push(`sleep:${v}`));
      await m.invoke("user_data_dir").then(() => order.push("inline"));
      await m.invoke("system_get_memory_gb").then(() => order.push("sync"));
      await sleeping;
      return order;
    });
    assert.deepEqual(order, ["inline", "sync", "sleep:null"]);
  });

  test("a short task is not queued behind more long tasks than there are cores", async () => {
    // The pool starts at one worker per core and must grow when all of them are busy.
    const longCount = os.cpus().length + 2;
    const order = await app.inPage(async (longCount) => {
      const m = window.__MARGLETS__;
      const order = [];
      const long = Array.from({ length: longCount }, (_, i) =>
        m.invoke("test_sleep", { ms: 3000 }).then(() => order.push(`long${i}`)),
      );
      const short = m.invoke("test_sleep", { ms: 50 }).then(() => order.push("short"));
      await Promise.all([...long, short]);
      return order;
    }, longCount);
    assert.equal(order.length, longCount + 1);
    assert.equal(order[0], "short", `finished in order ${order.join(", ")}`);
  });
});
