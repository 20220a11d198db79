// Marglet generation through the page (generateMarglet → HTTP plugin → the program's llama-server →
// page) against the same request body sent by curl to the same server, in the same run: time to the
// first piece handed on (the same flush rule applied to curl's deltas) and to the end of the stream.
// Then what the user sees: a click on a template in the marglets panel → the first streamed text
// painted, against curl sending the same request (the same answer comes back) → its first content
// byte, with the page's own marks along the way (the click handled, the request set up, the first
// piece, the new row written). Figures only: nothing here fails on a time.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { launch, repoRoot } from "../../tests/e2e/harness.mjs";
import { configureAi, LOCAL_MODEL_FILE } from "../../tests/e2e/ai-setup.mjs";
import { installPageHost } from "../../tests/e2e/page-host.mjs";

const { By, until } = createRequire(
  path.join(repoRoot, "tests", "e2e", "package.json"),
)("selenium-webdriver");

// MARGLETS_BENCH_RUNS: fewer runs, for a quick look.
const RUNS = Number(process.env.MARGLETS_BENCH_RUNS) || 30;
const PANEL_RUNS = 10;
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

// The page's own prompt builder and system templates, bundled from the sources.
async function loadPromptBuilder() {
  const require = createRequire(path.join(repoRoot, "web", "package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    stdin: {
      contents: `export { buildMargletPrompt } from "./ai/margletPrompt";
export { SYSTEM_TEMPLATES } from "./data/systemTemplates";`,
      resolveDir: path.join(repoRoot, "web", "src"),
      loader: "ts",
    },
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
    let firstContent = null;
    child.stdout.setEncoding("utf8").on("data", (text) => {
      buffer += text;
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const event = buffer.slice(0, end).replace(/^data: /, "");
        buffer = buffer.slice(end + 2);
        if (event === "[DONE]") continue;
        const delta = JSON.parse(event).choices?.[0]?.delta?.content;
        if (!delta) continue;
        firstContent ??= performance.now() - start;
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
      resolve({
        first: first ?? total,
        firstContent: firstContent ?? total,
        total,
        answer,
      });
    });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// The page's own marks along a new marglet's run (and the click's handling, ended when the click
// has gone through the page's handlers and what they drew at once).
const PANEL_MARKS = {
  request: "marglets:marglet-request",
  "first piece": "marglets:marglet-first-piece",
  "row written": "marglets:marglet-row",
};

// Page side: from the click on the template to the first frame showing streamed text.
function armPanelProbe(marks) {
  window.__bench = { start: null, end: null, marks: {} };
  for (const name of Object.values(marks)) performance.clearMarks(name);
  const onClick = (event) => {
    document.removeEventListener("click", onClick, true);
    window.__bench.start = event.timeStamp;
    const frame = () => {
      const text =
        document.querySelector("[data-testid='marglet-result']")?.textContent ??
        "";
      if (text.trim() !== "") {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          window.__bench.end = performance.now();
          for (const [label, name] of Object.entries(marks)) {
            const [mark] = performance.getEntriesByName(name, "mark");
            if (mark) window.__bench.marks[label] = mark.startTime;
          }
        };
        channel.port2.postMessage(0);
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  document.addEventListener("click", onClick, true);
  const onHandled = () => {
    window.removeEventListener("click", onHandled);
    window.__bench.marks["click handled"] = performance.now();
  };
  window.addEventListener("click", onHandled);
}

async function clickWhenShown(app, locator) {
  const element = await app.driver.wait(until.elementLocated(locator), 30_000);
  await app.driver.wait(until.elementIsVisible(element), 30_000);
  await element.click();
}

/** The request body the service sends for a template and a transcript. */
function chatBody(template, transcript) {
  return JSON.stringify({
    model: LOCAL_MODEL_FILE,
    messages: [
      { role: "system", content: buildMargletPrompt(template) },
      { role: "user", content: transcript },
    ],
    temperature: 0.7,
    max_tokens: 1200,
    stream: true,
  });
}

async function panelFigures(app, url) {
  const TEMPLATE_LABEL = "Meeting Notes";
  const body = chatBody(
    SYSTEM_TEMPLATES.find((t) => t.label === TEMPLATE_LABEL),
    TRANSCRIPT,
  );
  const entryId = await app.inPage(async (text) => {
    const entry = await window.electronAPI.entries.create({
      id: crypto.randomUUID(),
      title: "Bench",
      tags: "[]",
      rawTextCache: text,
      polishedText: "",
    });
    return entry.id;
  }, TRANSCRIPT);
  await installPageHost(app, "../../bench/ai/panel-host.tsx");
  await app.inPage(
    (id, text) => window.__PANEL_HOST__.mount(id, text),
    entryId,
    TRANSCRIPT,
  );
  const template = By.xpath(
    `//*[@cmdk-item][.//span[normalize-space(.)="${TEMPLATE_LABEL}"]]`,
  );
  const deleteButton = By.css('[aria-label="Delete Marglet"]');
  const painted = [];
  const curl = [];
  const steps = {};
  for (let i = 0; i <= PANEL_RUNS; i += 1) {
    await clickWhenShown(app, By.css('[aria-label="Add marglet"]'));
    await app.driver.wait(until.elementLocated(template), 30_000);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await app.inPage(armPanelProbe, PANEL_MARKS);
    await clickWhenShown(app, template);
    const ms = await app.inPageFor(120_000, async () => {
      for (let i = 0; i < 2400 && window.__bench.end === null; i += 1)
        await new Promise((resolve) => setTimeout(resolve, 25));
      return window.__bench.end - window.__bench.start;
    });
    // The row may be written after the first paint: its mark is read once the run is over.
    const phases = await app.inPage(() => {
      const { start, marks } = window.__bench;
      const row = performance.getEntriesByName(
        "marglets:marglet-row",
        "mark",
      )[0];
      const all = {
        ...marks,
        ...(row ? { "row written": row.startTime } : {}),
      };
      return Object.fromEntries(
        Object.entries(all).map(([label, at]) => [label, at - start]),
      );
    });
    // The run ends with its text stored; curl must get the same answer for the same request.
    const stored = await app.inPageFor(
      120_000,
      async (id) => {
        for (;;) {
          const [row] = await window.electronAPI.marglets.getByEntryId(id);
          if (row && row.status !== "loading") return row;
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      },
      entryId,
    );
    const sent = await curlRun(url, body);
    if (stored.result !== sent.answer) {
      throw new Error(
        `answers differ: ${JSON.stringify([stored, sent.answer])}`,
      );
    }
    await clickWhenShown(app, deleteButton);
    await app.driver.wait(
      async () => (await app.driver.findElements(deleteButton)).length === 0,
      30_000,
    );
    if (i === 0) continue; // the first run of each warms up
    painted.push(ms);
    curl.push(sent);
    for (const [label, at] of Object.entries(phases))
      (steps[label] ??= []).push(at);
  }
  const p = median(painted);
  const c = median(curl.map((r) => r.firstContent));
  const piece = median(curl.map((r) => r.first));
  console.log(
    `marglets panel, median of ${PANEL_RUNS}: click on a template -> first streamed text painted ${p.toFixed(1)} ms; curl, the same request -> first content byte ${c.toFixed(1)} ms; ratio ${(p / c).toFixed(2)}`,
  );
  console.log(
    `  against curl's first piece by the service's flush rule (what the panel shows first): ${piece.toFixed(1)} ms; ratio ${(p / piece).toFixed(2)}`,
  );
  const after = ["click handled", ...Object.keys(PANEL_MARKS)]
    .filter((label) => steps[label]?.length)
    .map((label) => `${label} ${median(steps[label]).toFixed(1)}`);
  console.log(
    `  after the click, medians in ms: ${[...after, `painted ${p.toFixed(1)}`].join(", ")}`,
  );
}

const { buildMargletPrompt, SYSTEM_TEMPLATES } = await loadPromptBuilder();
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
  const body = chatBody(TEMPLATE, TRANSCRIPT);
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

  await panelFigures(app, status.value.url);
} finally {
  await app.close();
}
