import crypto from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../../data/testing/fakeNative";
import { loadPage } from "../../data/testing/page";

const MASK = "\u2022".repeat(8);

// The native secrets commands in their own format (nonce, ciphertext, tag; Base64), with a keychain
// that a test can swap or take away.
class FakeKeychain {
  key: Buffer | null = crypto.randomBytes(32);
  unavailable: string | null = null;
  encrypts = 0;

  install(fake: FakeNative) {
    fake.commands.set("secrets_encrypt", (args) => {
      this.encrypts += 1;
      const value = String(args.value);
      const nonce = crypto.randomBytes(12);
      const cipher = crypto.createCipheriv("aes-256-gcm", this.currentKey(), nonce);
      const body = Buffer.concat([cipher.update(value, "utf8"), cipher.final()]);
      return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString("base64");
    });
    fake.commands.set("secrets_decrypt", (args) => {
      const bytes = Buffer.from(String(args.payload), "base64");
      if (bytes.length <= 12) throw new Error("Invalid encrypted payload: too short");
      const key = this.currentKey();
      if (bytes.length < 28) throw new Error("Decryption failed: ciphertext shorter than the tag");
      const decipher = crypto.createDecipheriv("aes-256-gcm", key, bytes.subarray(0, 12));
      decipher.setAuthTag(bytes.subarray(bytes.length - 16));
      try {
        return Buffer.concat([
          decipher.update(bytes.subarray(12, bytes.length - 16)),
          decipher.final(),
        ]).toString("utf8");
      } catch {
        throw new Error("Decryption failed: authentication failed");
      }
    });
  }

  private currentKey(): Buffer {
    if (this.unavailable) throw new Error(`Keychain unavailable: ${this.unavailable}`);
    this.key ??= crypto.randomBytes(32);
    return this.key;
  }
}

let fake: FakeNative;
let keychain: FakeKeychain;
let service: typeof import("./settingsService").SettingsService;
let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  fake = new FakeNative();
  keychain = new FakeKeychain();
  keychain.install(fake);
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  error = vi.spyOn(console, "error").mockImplementation(() => {});
  const page = await loadPage();
  await page.initDatabase();
  service = (await import("./settingsService")).SettingsService;
});
afterEach(() => fake.dispose());

function rawRow(key: string): { value: string; updated_at: number } | undefined {
  const db = fake.open();
  try {
    return db.prepare("SELECT value, updated_at FROM settings WHERE key = ?").get(key) as
      { value: string; updated_at: number } | undefined;
  } finally {
    db.close();
  }
}

function storedKeys(key: string): unknown[] {
  return (JSON.parse(rawRow(key)!.value) as { apiKey?: unknown }[]).map((p) => p.apiKey);
}

function writeRaw(key: string, value: unknown) {
  const db = fake.open();
  db.prepare("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, 1)").run(
    key,
    typeof value === "string" ? value : JSON.stringify(value),
  );
  db.close();
}

const provider = (id: string, apiKey: string) => ({
  id,
  name: id,
  type: "openai_compat",
  baseURL: "https://api.example/v1",
  apiKey,
});

describe("SettingsService", () => {
  it("stores keys encrypted, reads them decrypted and shows them masked", async () => {
    const before = Math.floor(Date.now() / 1000);
    await service.set("ai_providers", [provider("p1", "sk-one-1234567"), provider("p2", "")]);

    const row = rawRow("ai_providers")!;
    expect(row.value).not.toContain("sk-one");
    const [sealed, empty] = storedKeys("ai_providers") as string[];
    expect(sealed).toMatch(/^enc:[A-Za-z0-9+/]+=*$/);
    expect(sealed).not.toMatch(/^enc:enc:/);
    expect(empty).toBe("");
    expect(row.updated_at).toBeGreaterThanOrEqual(before);
    expect(row.updated_at).toBeLessThanOrEqual(Math.ceil(Date.now() / 1000));

    expect(await service.get("ai_providers")).toEqual([
      provider("p1", "sk-one-1234567"),
      provider("p2", ""),
    ]);
    expect(await service.getForRenderer("ai_providers")).toEqual([
      provider("p1", MASK),
      provider("p2", ""),
    ]);
    await service.set("theme_mode", "dark");
    expect(await service.getAllForRenderer()).toEqual({
      ai_providers: [provider("p1", MASK), provider("p2", "")],
      theme_mode: "dark",
    });
    expect((await service.getAll()).ai_providers).toEqual([
      provider("p1", "sk-one-1234567"),
      provider("p2", ""),
    ]);
  });

  it("maps the mask back to the stored key by id, and to nothing for an id it does not know", async () => {
    await service.set("ai_providers", [provider("a", "sk-aaaaaaaa"), provider("b", "sk-bbbbbbbb")]);
    const shown = (await service.getForRenderer("ai_providers")) as ReturnType<typeof provider>[];
    await service.set("ai_providers", [
      { ...shown[1]!, name: "renamed" },
      provider("new", MASK),
      { ...shown[0]!, apiKey: "sk-replaced" },
    ]);
    expect(await service.get("ai_providers")).toEqual([
      { ...provider("b", "sk-bbbbbbbb"), name: "renamed" },
      provider("new", ""),
      provider("a", "sk-replaced"),
    ]);

    // With nothing stored the mask is still never taken for a key.
    await service.delete("ai_providers");
    await service.set("ai_providers", [provider("a", MASK)]);
    expect(storedKeys("ai_providers")).toEqual([""]);
  });

  it("stores an already encrypted key unchanged, without a second prefix", async () => {
    await service.set("ai_providers", [provider("a", "sk-aaaaaaaa")]);
    const [sealed] = storedKeys("ai_providers") as string[];
    const encrypts = keychain.encrypts;
    await service.set("ai_providers", [provider("a", sealed!)]);
    expect(storedKeys("ai_providers")).toEqual([sealed]);
    expect(keychain.encrypts).toBe(encrypts);
    expect(await service.get("ai_providers")).toEqual([provider("a", "sk-aaaaaaaa")]);
  });

  it("reads a legacy plain key unchanged and encrypts it at the next write of its list", async () => {
    writeRaw("audio_providers", [
      {
        id: "cloud",
        name: "Cloud",
        type: "groq_api",
        baseURL: "https://x.example",
        apiKey: "gsk-legacy",
      },
    ]);
    const expected = [
      { id: "cloud", name: "Cloud", type: "openai_api", baseURL: "https://x.example" },
    ];
    expect(await service.get("audio_providers")).toEqual([
      { ...expected[0], apiKey: "gsk-legacy" },
    ]);
    const shown = await service.getForRenderer("audio_providers");
    expect(shown).toEqual([{ ...expected[0], apiKey: MASK }]);

    await service.set("audio_providers", shown);
    const stored = JSON.parse(rawRow("audio_providers")!.value) as {
      type: string;
      apiKey: string;
    }[];
    expect(stored[0]!.type).toBe("openai_api");
    expect(stored[0]!.apiKey).toMatch(/^enc:/);
    expect(await service.get("audio_providers")).toEqual([
      { ...expected[0], apiKey: "gsk-legacy" },
    ]);
  });

  it("reads a key it cannot decrypt as empty and keeps it through a save that did not change it", async () => {
    await service.set("ai_providers", [provider("a", "sk-aaaaaaaa"), provider("b", "sk-bbbbbbbb")]);
    const sealed = storedKeys("ai_providers");
    const original = keychain.key;

    keychain.key = crypto.randomBytes(32); // the keychain item was replaced (or is out of reach)
    const shown = (await service.getForRenderer("ai_providers")) as ReturnType<typeof provider>[];
    expect(shown.map((p) => p.apiKey)).toEqual(["", ""]);
    expect(warn).toHaveBeenCalledWith(
      "[SettingsService] Failed to decrypt API key:",
      expect.anything(),
    );

    // The user renames one provider and types a new key for the other.
    await service.set("ai_providers", [
      { ...shown[0]!, name: "renamed" },
      { ...shown[1]!, apiKey: "sk-new-key" },
    ]);
    const after = storedKeys("ai_providers");
    expect(after[0]).toBe(sealed[0]);
    expect(after[1]).not.toBe(sealed[1]);

    keychain.key = original;
    const back = (await service.get("ai_providers")) as ReturnType<typeof provider>[];
    expect(back[0]).toEqual({ ...provider("a", "sk-aaaaaaaa"), name: "renamed" });
  });

  it("writes nothing when encryption fails and rejects with the native text", async () => {
    await service.set("ai_providers", [provider("a", "sk-aaaaaaaa")]);
    const before = rawRow("ai_providers");
    keychain.unavailable = "the default keyring is locked";
    await expect(
      service.set("ai_providers", [provider("a", MASK), provider("b", "sk-bbbbbbbb")]),
    ).rejects.toBe("Keychain unavailable: the default keyring is locked");
    expect(rawRow("ai_providers")).toEqual(before);
    await expect(service.set("audio_providers", [provider("c", "sk-c")])).rejects.toMatch(
      /^Keychain unavailable: /,
    );
    expect(rawRow("audio_providers")).toBeUndefined();
  });

  it("leaves values without key lists alone and skips damaged rows", async () => {
    const notAList = { id: "x", apiKey: "sk-plain-object" };
    await service.set("ai_providers", notAList);
    await service.set("ai_presets", [{ id: "p", apiKey: "not-a-provider-list" }]);
    expect(keychain.encrypts).toBe(0);
    expect(JSON.parse(rawRow("ai_providers")!.value)).toEqual(notAList);
    expect(await service.getForRenderer("ai_providers")).toEqual(notAList);

    writeRaw("broken", "{not json");
    expect(await service.get("broken")).toBeNull();
    expect(await service.get("absent")).toBeNull();
    expect(error).toHaveBeenCalledWith("Failed to parse setting value for key: broken");
    expect(Object.keys(await service.getAll()).sort()).toEqual(["ai_presets", "ai_providers"]);

    expect(await service.delete("broken")).toBe(true);
    expect(await service.delete("broken")).toBe(false);
  });
});
