// Events emitted from the page come back to listeners registered through the page bridge.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";

describe("events", { timeout: 60_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    await app?.close();
  });

  test("emit reaches every listener of that name only, with the payload intact", async () => {
    const payload = {
      n: 1,
      text: 'héllo ✓ "quoted"\n',
      list: [1, null, true, 2.5],
      nested: { empty: {} },
    };
    const got = await app.inPage(async (payload) => {
      const m = window.__MARGLETS__;
      const got = { a: [], b: [], other: [] };
      const un = [
        await m.listen("e2e-ping", (e) => got.a.push(e)),
        await m.listen("e2e-ping", (e) => got.b.push(e)),
        await m.listen("e2e-other", (e) => got.other.push(e)),
      ];
      await m.invoke("plugin:event|emit", { event: "e2e-ping", payload });
      // Emitted in order, so once the second one arrives the first would have too.
      await m.invoke("plugin:event|emit", { event: "e2e-ping" });
      for (let i = 0; i < 500 && (got.a.length < 2 || got.b.length < 2); i += 1) {
        await new Promise((r) => setTimeout(r, 10));
      }
      un.forEach((f) => f());
      const strip = (list) => list.map(({ event, payload }) => ({ event, payload }));
      return { a: strip(got.a), b: strip(got.b), other: got.other.length };
    }, payload);
    const expected = [
      { event: "e2e-ping", payload },
      { event: "e2e-ping", payload: null },
    ];
    assert.deepEqual(got.a, expected);
    assert.deepEqual(got.b, expected);
    assert.equal(got.other, 0);
  });

  test("after unlisten a listener gets nothing while others still do", async () => {
    const got = await app.inPage(async () => {
      const m = window.__MARGLETS__;
      const got = { gone: [], kept: [] };
      const unGone = await m.listen("e2e-unlisten", (e) => got.gone.push(e.payload));
      const unKept = await m.listen("e2e-unlisten", (e) => got.kept.push(e.payload));
      const waitKept = async (n) => {
        for (let i = 0; i < 500 && got.kept.length < n; i += 1)
          await new Promise((r) => setTimeout(r, 10));
      };
      await m.invoke("plugin:event|emit", { event: "e2e-unlisten", payload: 1 });
      await waitKept(1);
      unGone();
      unGone(); // a second call must be harmless
      await m.invoke("plugin:event|emit", { event: "e2e-unlisten", payload: 2 });
      // The kept listener seeing 2 means the event was delivered; the other had its chance.
      await waitKept(2);
      unKept();
      return got;
    });
    assert.deepEqual(got, { gone: [1], kept: [1, 2] });
  });

  test("emit without an event name is an argument error", async () => {
    assert.deepEqual(await app.invoke("plugin:event|emit", { payload: 1 }), {
      ok: false,
      error:
        "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event",
    });
  });
});
