// Without a usable MARGLETS_USER_DATA_DIR the data folder falls back to the platform's, under XDG_DATA_HOME.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, test } from "node:test";
import { launch } from "./harness.mjs";

describe("data folder fallback", { timeout: 90_000 }, () => {
  const cases = [
    ["unset", null],
    ["blank only", " \t "],
    ["empty", ""],
  ];
  for (const [label, value] of cases) {
    test(`MARGLETS_USER_DATA_DIR ${label}`, async () => {
      const app = await launch({ env: { MARGLETS_USER_DATA_DIR: value } });
      try {
        assert.deepEqual(await app.invoke("user_data_dir"), {
          ok: true,
          value: path.join(app.dirs.dataHome, "io.vq.marglets"),
        });
      } finally {
        await app.close();
      }
    });
  }
});
