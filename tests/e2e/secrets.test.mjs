// API keys against a real Secret Service: a value sealed by one run of the program, stored in its
// database, opens in the next run on the same folders, so the settings key lived in the keychain.
// Needs the private keyring of scripts/with-keyring; the desktop's own is never touched.
import assert from "node:assert/strict";
import { after, describe, test } from "node:test";
import { launch } from "./harness.mjs";

const underKeyring = process.env.MARGLETS_KEYRING === "1";
const SKIP =
  "needs a private Secret Service: run the suite as scripts/with-keyring scripts/e2e";
const VALUE = "sk-e2e-ключ-🔑-0123456789";

describe(
  "secrets",
  { timeout: 180_000, skip: underKeyring ? false : SKIP },
  () => {
    let app;

    after(async () => {
      await app?.close();
    });

    const ok = async (cmd, args) => {
      const res = await app.invoke(cmd, args);
      assert.equal(res.ok, true, `${cmd}: ${JSON.stringify(res.error)}`);
      return res.value;
    };

    test("a key sealed in one run opens in the next, and damage is refused", async () => {
      app = await launch();
      assert.equal(await ok("secrets_is_available"), true);
      const sealed = await ok("secrets_encrypt", { value: VALUE });
      assert.match(sealed, /^[A-Za-z0-9+/]+={0,2}$/);
      assert.notEqual(await ok("secrets_encrypt", { value: VALUE }), sealed);
      assert.equal(await ok("secrets_decrypt", { payload: sealed }), VALUE);

      const url = await ok("db_url");
      // The page creates the tables at boot; write only once they are there.
      for (let i = 0; ; i += 1) {
        const probe = await app.invoke("plugin:sql|select", {
          db: url,
          query: "SELECT count(*) AS n FROM settings",
          values: [],
        });
        if (probe.ok) break;
        if (i > 600) assert.fail(`the settings table never appeared: ${probe.error}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      await ok("plugin:sql|execute", {
        db: url,
        query: "INSERT INTO settings (key, value) VALUES ($1, $2)",
        values: ["e2e_sealed", JSON.stringify(`enc:${sealed}`)],
      });

      const flipped = Buffer.from(sealed, "base64");
      flipped[flipped.length - 1] ^= 1;
      const damaged = await app.invoke("secrets_decrypt", {
        payload: flipped.toString("base64"),
      });
      assert.equal(damaged.ok, false);
      assert.match(damaged.error, /^Decryption failed: /);
      assert.ok(!damaged.error.includes(VALUE));
      assert.deepEqual(await app.invoke("secrets_decrypt", { payload: "QQ" }), {
        ok: false,
        error: "Invalid encrypted payload: Invalid padding",
      });

      const { dirs } = app;
      await app.close({ keepDirs: true });
      app = await launch({ dirs });

      const [row] = await ok("plugin:sql|select", {
        db: await ok("db_url"),
        query: "SELECT value FROM settings WHERE key = $1",
        values: ["e2e_sealed"],
      });
      const stored = JSON.parse(row.value);
      assert.equal(stored, `enc:${sealed}`);
      assert.equal(
        await ok("secrets_decrypt", { payload: stored.slice("enc:".length) }),
        VALUE,
      );
      assert.equal(await ok("secrets_is_available"), true);
    });
  },
);
