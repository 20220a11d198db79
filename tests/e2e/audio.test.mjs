// Entry audio reaches the page's media player through the loopback listener, with byte ranges.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";

const ENTRY = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// A 16 kHz mono 16-bit WAV with a tone, `seconds` long.
function wav(seconds) {
  const rate = 16000;
  const samples = rate * seconds;
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write("RIFF", 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write("WAVEfmt ", 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write("data", 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) {
    buf.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  }
  return buf;
}

describe("entry audio", { timeout: 90_000 }, () => {
  let app;
  let bytes;
  const address = `marglets-audio://audio/entries/${ENTRY}/chunk_1_abcdef12.wav`;
  before(async () => {
    app = await launch();
    const folder = path.join(app.env.MARGLETS_USER_DATA_DIR, "entries", ENTRY);
    fs.mkdirSync(folder, { recursive: true });
    bytes = wav(6);
    fs.writeFileSync(path.join(folder, "chunk_1_abcdef12.wav"), bytes);
    fs.writeFileSync(path.join(app.env.MARGLETS_USER_DATA_DIR, "secret.wav"), bytes);
  });
  after(async () => {
    await app?.close();
  });

  test("an <audio> element plays a take at its media address and seeks into it", async () => {
    const result = await app.inPageFor(60_000, async (address) => {
      const url = window.__MARGLETS__.mediaUrl(address);
      const audio = new Audio();
      audio.muted = true;
      const seen = { url, loaded: false, duration: 0, after: 0, error: null };
      audio.addEventListener("error", () => {
        seen.error = audio.error ? audio.error.code : "error";
      });
      audio.src = url;
      await new Promise((resolve) => {
        audio.addEventListener("loadedmetadata", resolve, { once: true });
        audio.addEventListener("error", resolve, { once: true });
        setTimeout(resolve, 20000);
      });
      seen.loaded = audio.readyState >= 1;
      seen.duration = audio.duration;
      if (!seen.loaded) return seen;
      audio.currentTime = 3;
      await audio.play().catch((e) => (seen.error = String(e)));
      await new Promise((resolve) => {
        const check = () => {
          if (audio.currentTime > 3.2) resolve();
        };
        audio.addEventListener("timeupdate", check);
        setTimeout(resolve, 20000);
      });
      seen.after = audio.currentTime;
      audio.pause();
      return seen;
    }, address);
    assert.match(result.url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/entries\//);
    assert.equal(result.error, null);
    assert.ok(result.loaded, "metadata loaded");
    assert.ok(Math.abs(result.duration - 6) < 0.1, `duration ${result.duration}`);
    assert.ok(result.after > 3.2, `played past the seek point, at ${result.after}`);
  });

  test("a ranged fetch gets 206 and the right bytes; outside paths and a wrong token get 403", async () => {
    const result = await app.inPage(async (address) => {
      const fetch = (u, o) => window.fetch(u, o).catch((e) => ({ status: `${u}: ${e}` }));
      const url = window.__MARGLETS__.mediaUrl(address);
      const ranged = await fetch(url, { headers: { Range: "bytes=100-199" } });
      const body = new Uint8Array(await ranged.arrayBuffer());
      const base = url.slice(0, url.indexOf("/entries/"));
      const outside = await fetch(`${base}/entries/..%2F..%2Fsecret.wav`);
      const escape = await fetch(`${base}/secret.wav`);
      const origin = base.slice(0, base.lastIndexOf("/"));
      const noToken = await fetch(`${origin}/entries/${address.split("/entries/")[1]}`);
      const wrongToken = await fetch(`${origin}/${"0".repeat(32)}/entries/${address.split("/entries/")[1]}`);
      return {
        status: ranged.status,
        range: ranged.headers.get("content-range"),
        type: ranged.headers.get("content-type"),
        body: Array.from(body),
        outside: outside.status,
        escape: escape.status,
        noToken: noToken.status,
        wrongToken: wrongToken.status,
      };
    }, address);
    assert.equal(result.status, 206);
    assert.equal(result.range, `bytes 100-199/${bytes.length}`);
    assert.equal(result.type, "audio/wav");
    assert.deepEqual(result.body, Array.from(bytes.subarray(100, 200)));
    // An encoded traversal is refused before or by the handler; either way nothing is served.
    assert.ok(result.outside === 403 || /Load failed/.test(result.outside), String(result.outside));
    assert.equal(result.escape, 403);
    assert.equal(result.noToken, 403);
    assert.equal(result.wrongToken, 403);
  });
});
