// Command routing, argument checking and the system commands, as the page sees them.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";

describe("commands", { timeout: 90_000 }, () => {
  let app;
  before(async () => {
    // Blanks around the value must not reach the path; the blank inside the folder name must.
    app = await launch({ env: (dirs) => ({ MARGLETS_USER_DATA_DIR: `  ${dirs.dataDir} \t` }) });
  });
  after(async () => {
    await app?.close();
  });

  test("user_data_dir answers the trimmed folder from the environment", async () => {
    assert.match(app.dirs.dataDir, / /);
    assert.deepEqual(await app.invoke("user_data_dir"), { ok: true, value: app.dirs.dataDir });
  });

  describe("names that are not a command answer exactly 'Command {} not found'", () => {
    const names = [
      ["an unknown name", "no_such_command"],
      ["a case variant", "User_data_dir"],
      ["all capitals", "USER_DATA_DIR"],
      ["a trailing blank", "user_data_dir "],
      ["a leading blank", " user_data_dir"],
      ["a prefix", "user_data"],
      ["a longer name", "user_data_dirs"],
      ["the empty name", ""],
      ["a plugin prefix without a command", "plugin:fs"],
    ];
    for (const [label, name] of names) {
      test(`${label}: ${JSON.stringify(name)}`, async () => {
        assert.deepEqual(await app.invoke(name, {}), {
          ok: false,
          error: `Command ${name} not found`,
        });
      });
    }
  });

  describe("plugin commands outside the grant are refused by the ACL", () => {
    for (const name of ["plugin:fs|read_file", "plugin:event|nope"]) {
      test(name, async () => {
        assert.deepEqual(await app.invoke(name, {}), {
          ok: false,
          error: `Command ${name} not allowed by ACL`,
        });
      });
    }
  });

  describe("argument errors come back as texts", () => {
    const prefix = "invalid args `ms` for command `test_sleep`: ";
    const cases = [
      ["a negative number", { ms: -1 }, "invalid value: integer `-1`, expected u32"],
      ["one past u32", { ms: 2 ** 32 }, "invalid value: integer `4294967296`, expected u32"],
      ["a fraction", { ms: 1.5 }, "invalid type: floating point `1.5`, expected u32"],
      ["a numeric string", { ms: "5" }, 'invalid type: string "5", expected u32'],
      ["null", { ms: null }, "invalid type: null, expected u32"],
      ["a boolean", { ms: true }, "invalid type: boolean `true`, expected u32"],
      ["a missing key", {}, "command test_sleep missing required key ms"],
      ["a non-object payload", [5], "command test_sleep missing required key ms"],
    ];
    for (const [label, args, problem] of cases) {
      test(`${label}: ${JSON.stringify(args)}`, async () => {
        assert.deepEqual(await app.invoke("test_sleep", args), {
          ok: false,
          error: prefix + problem,
        });
      });
    }

    test("a bytes payload where a keyed value is expected", async () => {
      const errors = await app.inPage(async () => {
        const m = window.__MARGLETS__;
        const errorOf = (p) =>
          p.then(
            () => "resolved",
            (e) => e,
          );
        return [
          await errorOf(m.invoke("test_sleep", new Uint8Array([1]))),
          await errorOf(m.invoke("test_sleep", new Uint8Array([1]).buffer)),
        ];
      });
      const text =
        "command test_sleep expected a value for key ms but the IPC call used a bytes payload";
      assert.deepEqual(errors, [text, text]);
    });

    test("a valid ms answers null (the refusals above are about the values)", async () => {
      assert.deepEqual(await app.invoke("test_sleep", { ms: 0 }), { ok: true, value: null });
    });
  });

  test("memory figures are positive numbers, free no more than total", async () => {
    const total = await app.invoke("system_get_memory_gb");
    const free = await app.invoke("system_get_free_memory_gb");
    assert.equal(total.ok, true);
    assert.equal(free.ok, true);
    assert.equal(typeof total.value, "number");
    assert.ok(total.value > 0, `total ${total.value}`);
    assert.equal(typeof free.value, "number");
    assert.ok(free.value > 0 && free.value <= total.value, `free ${free.value} of ${total.value}`);
  });

  describe("app_show_logs_in_finder", () => {
    test("recreates a deleted log folder, answers it and reveals it", async () => {
      fs.rmSync(app.dirs.logDir, { recursive: true, force: true });
      fs.rmSync(app.dirs.revealLog, { force: true });
      assert.deepEqual(await app.invoke("app_show_logs_in_finder"), {
        ok: true,
        value: app.dirs.logDir,
      });
      assert.ok(fs.statSync(app.dirs.logDir).isDirectory());
      assert.deepEqual(fs.readFileSync(app.dirs.revealLog, "utf8").split("\n").filter(Boolean), [
        app.dirs.logDir,
      ]);
    });

    test("a file in the folder's place is an error text and nothing is revealed", async () => {
      fs.rmSync(app.dirs.logDir, { recursive: true, force: true });
      fs.rmSync(app.dirs.revealLog, { force: true });
      fs.writeFileSync(app.dirs.logDir, "in the way");
      try {
        const res = await app.invoke("app_show_logs_in_finder");
        assert.equal(res.ok, false);
        assert.match(res.error, /\(os error \d+\)$/);
        assert.equal(fs.existsSync(app.dirs.revealLog), false);
      } finally {
        fs.rmSync(app.dirs.logDir, { force: true });
      }
    });
  });
});
