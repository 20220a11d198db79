// Marglet generation through the page (generateMarglet → HTTP plugin → the program's llama-server →
// page) against the same request body sent by curl to the same server, in the same run: time to the
// first piece handed on (the same flush rule applied to curl's deltas) and to the end of the stream.
// Figures only: nothing here fails on a time.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { launch, repoRoot } from "../../tests/e2e/harness.mjs";
import { configureAi, LOCAL_MODEL_FILE } from "../../tests/e2e/ai-setup.mjs";

const RUNS = 30;
const TEMPLATE = {
  id: "bench",
  label: "Bench",
  icon: "FileText",
  isSystem: false,
  context: "You are an expert analyst.",
  sections: [
    { id: "a", title: "TL;DR", instruction: "One sentence." },
    { id: "b", title: "Action Items", instruction: "List tasks." },
  ],
  lastModified: 0,
};
const TRANSCRIPT =
  "hello world this is a test of a spoken note about the weekly plan";

// The page's own prompt builder, bundled from the sources.
async function loadPromptBuilder() {
  const require = createRequire(path.join(repoRoot, "web", "package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    entryPoints: [path.join(repoRoot, "web", "src", "ai", "margletPrompt.ts")],
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
    logLevel: "silent",
  });
  const source = result.outputFiles[0].text;
  return import(
    `data:text/javascript;base64,${Buffer.from(source).toString("base64")}`
  );
}

// The service's flush rule, so both sides count the same first piece.
function shouldFlush(pending) {
  const trimmed = pending.trimEnd();
  if (trimmed === "") return false;
  return (
    pending.length >= 32 ||
    /[\r\n]$/.test(pending) ||
    (pending.length >= 20 && /[.!?:)]$/.test(trimmed))
  );
}

function curlRun(url, body) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn("curl", [
      "-sSN",
      "-H",
      "Content-Type: application/json",
      "-H",
      "Authorization: Bearer local",
      "--data-binary",
      body,
      `${url}/chat/completions`,
    ]);
    let buffer = "";
    let pending = "";
    let answer = "";
    let first = null;
    child.stdout.setEncoding("utf8").on("data", (text) => {
      buffer += text;
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const event = buffer.slice(0, end).replace(/^data: /, "");
        buffer = buffer.slice(end + 2);
        if (event === "[DONE]") continue;
        const delta = JSON.parse(event).choices?.[0]?.delta?.content;
        if (!delta) continue;
        answer += delta;
        pending += delta;
        if (shouldFlush(pending)) {
          first ??= performance.now() - start;
          pending = "";
        }
      }
    });
    child.on("error", reject);
    child.on("close", (code) => {
      if (code !== 0) return reject(new Error(`curl exited ${code}`));
      const total = performance.now() - start;
      resolve({ first: first ?? total, total, answer });
    });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const { buildMargletPrompt } = await loadPromptBuilder();
const app = await launch();
try {
  await configureAi(app);
  const pageRun = () =>
    app.inPageFor(
      120_000,
      async (template, transcript) => {
        const start = performance.now();
        let first = null;
        const answer = await window.electronAPI.ai.generateMarglet(
          { template, transcript },
          () => {
            first ??= performance.now() - start;
          },
        );
        return { first, total: performance.now() - start, answer };
      },
      TEMPLATE,
      TRANSCRIPT,
    );

  // The first run starts the server; afterwards both sides reach a warm server.
  const warm = await pageRun();
  const status = await app.invoke("local_llm_status");
  if (!status.ok || !status.value.url)
    throw new Error(`no server: ${JSON.stringify(status)}`);
  const body = JSON.stringify({
    model: LOCAL_MODEL_FILE,
    messages: [
      { role: "system", content: buildMargletPrompt(TEMPLATE) },
      { role: "user", content: TRANSCRIPT },
    ],
    temperature: 0.7,
    max_tokens: 1200,
    stream: true,
  });
  const baseline = await curlRun(status.value.url, body);
  if (baseline.answer !== warm.answer) {
    throw new Error(
      `answers differ: ${JSON.stringify([warm.answer, baseline.answer])}`,
    );
  }

  const page = [];
  const curl = [];
  for (let i = 0; i < RUNS; i += 1) {
    page.push(await pageRun());
    curl.push(await curlRun(status.value.url, body));
  }
  const row = (name, key) => {
    const p = median(page.map((r) => r[key]));
    const c = median(curl.map((r) => r[key]));
    console.log(
      `${name.padEnd(18)} page ${p.toFixed(1).padStart(7)} ms   curl ${c.toFixed(1).padStart(7)} ms   ratio ${(p / c).toFixed(2)}`,
    );
  };
  console.log(
    `generateMarglet vs curl, median of ${RUNS} (reply of ${warm.answer.length} characters)`,
  );
  row("first piece", "first");
  row("end of stream", "total");
} finally {
  await app.close();
}
