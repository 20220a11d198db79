// Per-key latency of the note editor: keydown to the first frame painted after it, for keys typed by
// WebDriver at the end of a 1,000-paragraph note whose onUpdate keeps the HTML, against the same keys
// in a plain contenteditable holding the same HTML on the same page. Figures only: nothing fails on a time.
import { createRequire } from "node:module";
import path from "node:path";
import { installEditorHost } from "../tests/e2e/editor-host.mjs";
import { launch, repoRoot } from "../tests/e2e/harness.mjs";

// WebDriver's key names and locators come from the e2e suite's own install.
const { By, Key } = createRequire(path.join(repoRoot, "tests", "e2e", "package.json"))(
  "selenium-webdriver",
);

const PARAGRAPHS = 1000;
const KEYS = 200;
const WARMUP = 10;
const GAP_MS = 40;

const note = Array.from(
  { length: PARAGRAPHS },
  (_, i) =>
    `<p>Paragraph ${i + 1}: the quick brown fox jumps over the lazy dog, <strong>twice</strong> and <em>again</em>.</p>`,
).join("");

// Records keydown -> the first task after the next animation frame (the frame has been painted by then).
function installProbe() {
  if (window.__probe) document.removeEventListener("keydown", window.__probe, true);
  window.__latencies = [];
  const channel = new MessageChannel();
  let pending = [];
  channel.port1.onmessage = () => {
    const now = performance.now();
    for (const start of pending.splice(0)) window.__latencies.push(now - start);
  };
  window.__probe = (event) => {
    const start = event.timeStamp;
    requestAnimationFrame(() => {
      pending.push(start);
      channel.port2.postMessage(0);
    });
  };
  document.addEventListener("keydown", window.__probe, true);
  return true;
}

async function typeKeys(driver, count) {
  let actions = driver.actions();
  const letters = "abcdefghij klmnopqrst";
  for (let i = 0; i < count; i += 1)
    actions = actions.sendKeys(letters[i % letters.length]).pause(GAP_MS);
  await actions.perform();
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function measure(app, surfaceCss) {
  const { driver } = app;
  const last = await driver.findElement(By.css(`${surfaceCss} > :last-child`));
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'end' })", last);
  await last.click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  await typeKeys(driver, WARMUP);
  await app.inPage(installProbe);
  await typeKeys(driver, KEYS);
  await new Promise((r) => setTimeout(r, 300));
  const samples = await driver.executeScript("return window.__latencies");
  const sorted = samples.slice().sort((a, b) => a - b);
  return {
    n: sorted.length,
    p50: percentile(sorted, 50),
    p95: percentile(sorted, 95),
  };
}

// Under Xvfb the compositing renderer barely paints; frames need the non-compositing path.
const app = await launch({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } });
try {
  await installEditorHost(app);
  await app.driver.executeScript(
    "window.__EDITOR_HOST__.mountPlain({ content: arguments[0] })",
    note,
  );
  const plain = await measure(app, ".plain-editable");
  await app.driver.executeScript(
    "window.__EDITOR_HOST__.mountEditor({ content: arguments[0], repolish: false })",
    note,
  );
  const editor = await measure(app, ".ProseMirror");
  const updates = await app.driver.executeScript("return window.__EDITOR_HOST__.updates().length");

  const fmt = (v) => v.toFixed(1).padStart(6);
  console.log(`== editor typing (${PARAGRAPHS} paragraphs, ${KEYS} keys, ${GAP_MS} ms apart)`);
  console.log(
    `plain contenteditable  p50 ${fmt(plain.p50)} ms  p95 ${fmt(plain.p95)} ms  (n=${plain.n})`,
  );
  console.log(
    `note editor            p50 ${fmt(editor.p50)} ms  p95 ${fmt(editor.p95)} ms  (n=${editor.n}, ${updates} updates)`,
  );
  console.log(
    `ratio editor/plain     p50 ${(editor.p50 / plain.p50).toFixed(2)}x    p95 ${(editor.p95 / plain.p95).toFixed(2)}x`,
  );
} finally {
  await app.close();
}
