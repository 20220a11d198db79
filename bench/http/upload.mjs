// A 20 MB WAV body posted by the page's fetch over the HTTP plugin against the web view's own fetch
// of the same body to the same loopback server, and beside them a whole cloud transcription of a
// 20 MB take (read from the entry, uploaded, answered, saved) as a ratio to the web view's upload.
// Figures only: nothing here fails on a time.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { launch } from "../../tests/e2e/harness.mjs";
import {
  bundleHttpClient,
  installHttpClient,
} from "../../tests/e2e/page-http.mjs";

const BODY_BYTES = 20 * 1024 * 1024;
const RUNS = 5;
const ENTRY = "6c1f7e2a-9b3d-4a5e-8f10-2b3c4d5e6f70";

// The web view's fetch is a cross-origin request from the app's page: it needs the CORS answers.
const server = http.createServer((req, res) => {
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.setHeader("Access-Control-Allow-Headers", "*");
  res.setHeader("Access-Control-Allow-Methods", "POST");
  if (req.method === "OPTIONS") return res.writeHead(204).end();
  let bytes = 0;
  req.on("data", (chunk) => (bytes += chunk.length));
  req.on("end", () => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ text: " bench", bytes }));
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const bundle = await bundleHttpClient();
const app = await launch();
try {
  await installHttpClient(app, bundle);
  const uploads = await app.inPageFor(
    600_000,
    async (origin, size, runs) => {
      const body = new Uint8Array(size);
      for (let i = 0; i < size; i += 1) body[i] = i & 0xff;
      const out = {};
      for (const which of ["webview", "plugin", "webview", "plugin"]) {
        const f =
          which === "plugin"
            ? window.__MARGLETS_HTTP_E2E__.nativeFetch
            : window.fetch.bind(window);
        const times = [];
        for (let i = 0; i < runs; i += 1) {
          const start = performance.now();
          const res = await f(`${origin}/v1/upload`, {
            method: "POST",
            headers: { "Content-Type": "audio/wav" },
            body,
          });
          const { bytes } = await res.json();
          if (bytes !== size)
            throw new Error(`${which}: ${bytes} bytes arrived`);
          times.push(performance.now() - start);
        }
        out[which] = [...(out[which] ?? []), ...times];
      }
      return out;
    },
    origin,
    BODY_BYTES,
    RUNS,
  );

  // A 20 MB take in an entry, transcribed by an "openai_api" provider at the same server.
  const folder = path.join(app.env.MARGLETS_USER_DATA_DIR, "entries", ENTRY);
  fs.mkdirSync(folder, { recursive: true });
  const take = Buffer.alloc(BODY_BYTES);
  for (let i = 0; i < take.length; i += 1) take[i] = i & 0xff;
  fs.writeFileSync(path.join(folder, "take.wav"), take);
  const cloud = await app.inPageFor(
    600_000,
    async (entryId, baseURL, size, runs) => {
      const api = window.electronAPI;
      for (
        let i = 0;
        i < 400 &&
        !(await api.settings.getAll().then(
          () => true,
          () => false,
        ));
        i += 1
      )
        await new Promise((r) => setTimeout(r, 50));
      await api.settings.set("audio_providers", [
        {
          id: "cloud",
          name: "Cloud",
          type: "openai_api",
          baseURL,
          apiKey: "bench-key",
        },
      ]);
      await api.settings.set("audio_models", [
        {
          id: "m",
          name: "Cloud",
          providerId: "cloud",
          modelId: "whisper-1",
          language: "auto",
        },
      ]);
      await api.settings.set("active_audio_model_id", "m");
      if (!(await api.entries.getById(entryId)))
        await api.entries.create({ id: entryId, title: "Bench" });
      const times = [];
      for (let i = 0; i < runs; i += 1) {
        const row = await api.audio.addFile(entryId, {
          path: `./entries/${entryId}/take.wav`,
          createdAt: new Date().toISOString(),
          durationSec: 0,
          sizeBytes: size,
          isDeleted: false,
        });
        const start = performance.now();
        await new Promise((resolve, reject) => {
          const listener = (_channel, event) => {
            if (event.entryId !== entryId || event.fileId !== row.id) return;
            if (event.type === "status") return;
            api.transcription.offProgress(listener);
            if (event.type === "success") resolve();
            else reject(new Error(event.error));
          };
          api.transcription.onProgress(listener);
          api.transcription.run("", entryId, {
            fileId: row.id,
            persist: true,
            preserveFile: true,
          });
        });
        times.push(performance.now() - start);
      }
      return times;
    },
    ENTRY,
    `${origin}/v1`,
    BODY_BYTES,
    RUNS,
  );

  const mb = BODY_BYTES / (1024 * 1024);
  const webview = median(uploads.webview);
  const plugin = median(uploads.plugin);
  const run = median(cloud);
  console.log(
    `http upload: a ${mb} MiB body POSTed to a loopback server, median of ${2 * RUNS}`,
  );
  console.log(
    `    webview  ${webview.toFixed(1)} ms  ${(mb / (webview / 1000)).toFixed(1)} MiB/s`,
  );
  console.log(
    `    plugin   ${plugin.toFixed(1)} ms  ${(mb / (plugin / 1000)).toFixed(1)} MiB/s`,
  );
  console.log(
    `  throughput plugin/webview  ${(webview / plugin).toFixed(2)}x (goal: at least 0.5x)`,
  );
  console.log(
    `  a whole cloud run of a ${mb} MiB take, median of ${RUNS}: ${run.toFixed(1)} ms`,
  );
  console.log(
    `    against the web view's upload alone  ${(run / webview).toFixed(2)}x the time, ${(webview / run).toFixed(2)}x the throughput (goal: at least 0.8x)`,
  );
} finally {
  await app.close();
  server.close();
}
