// Bytes across the bridge: a 10 MB saveAudio (page to native) and a 10 MB files_read_entry_audio (native
// to page), each against the web view's own fetch of the same file from the audio scheme's handler (its
// loopback address, which the page's CSP admits). Interleaved runs, medians. Figures only: nothing here
// fails on a time.
import fs from "node:fs";
import path from "node:path";
import { launch } from "../tests/e2e/harness.mjs";

const BYTES = 10 * 1024 * 1024;
const RUNS = 5;
const ENTRY = "5d0c1b2a-3e4f-4a5b-8c6d-7e8f9a0b1c2d";

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const app = await launch();
try {
  const folder = path.join(app.env.MARGLETS_USER_DATA_DIR, "entries", ENTRY);
  fs.mkdirSync(folder, { recursive: true });
  const take = Buffer.alloc(BYTES);
  for (let i = 0; i < take.length; i += 1) take[i] = (i * 7) & 0xff;
  fs.writeFileSync(path.join(folder, "take.wav"), take);
  const times = await app.inPageFor(
    600_000,
    async (entryId, size, runs) => {
      const m = window.__MARGLETS__;
      const api = window.electronAPI;
      // The page's CSP admits the audio scheme's loopback twin (the same handler), not the scheme itself.
      const url = m.mediaUrl(
        `marglets-audio://audio/entries/${entryId}/take.wav`,
      );
      const audioPath = `./entries/${entryId}/take.wav`;
      const body = new Uint8Array(size);
      for (let i = 0; i < size; i += 1) body[i] = (i * 7) & 0xff;
      const out = { fetch: [], read: [], save: [] };
      const check = (bytes, what) => {
        if (bytes.length !== size || bytes[size - 1] !== ((size - 1) * 7) % 256)
          throw new Error(`${what}: ${bytes.length} bytes`);
      };
      // One of each first: the first run pays for warming up.
      for (let i = 0; i <= runs; i += 1) {
        let start = performance.now();
        const fetched = new Uint8Array(await (await fetch(url)).arrayBuffer());
        const fetchMs = performance.now() - start;
        check(fetched, "fetch");

        start = performance.now();
        const read = await m.invoke("files_read_entry_audio", { audioPath });
        const readMs = performance.now() - start;
        check(read instanceof Uint8Array ? read : new Uint8Array(read), "read");

        start = performance.now();
        const saved = await api.files.saveAudio(body);
        const saveMs = performance.now() - start;
        await api.files.deleteTempAudio(saved);
        if (i === 0) continue;
        out.fetch.push(fetchMs);
        out.read.push(readMs);
        out.save.push(saveMs);
      }
      return out;
    },
    ENTRY,
    BYTES,
    RUNS,
  );
  const mb = BYTES / (1024 * 1024);
  const fetchMs = median(times.fetch);
  const readMs = median(times.read);
  const saveMs = median(times.save);
  const rate = (ms) => `${(mb / (ms / 1000)).toFixed(1)} MiB/s`;
  console.log(
    `ipc bytes: ${mb} MiB across the bridge, median of ${RUNS} interleaved runs`,
  );
  console.log(
    `    web view fetch of the audio file      ${fetchMs.toFixed(1)} ms  ${rate(fetchMs)}`,
  );
  console.log(
    `    files_read_entry_audio                ${readMs.toFixed(1)} ms  ${rate(readMs)}`,
  );
  console.log(
    `    saveAudio                             ${saveMs.toFixed(1)} ms  ${rate(saveMs)}`,
  );
  console.log(
    `  throughput read/fetch ${(fetchMs / readMs).toFixed(2)}x  save/fetch ${(fetchMs / saveMs).toFixed(2)}x (goal: at least 0.5x each)`,
  );
} finally {
  await app.close();
}
