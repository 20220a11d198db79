// The entry page in the running program, in two figures measured in the same run:
// - opening an entry with a 200 KB note: from the click on its row to the frame that shows the note's
//   last paragraph, against the same HTML put into a plain contenteditable element by a click; and
//   leaving it for a small note, to the frame that shows that note;
// - a 20 KB marglet streamed fast by a local fake server: from the click on the template to the frame
//   that shows the whole marglet, against rendering the final Markdown once with the panel's renderer.
// Figures only: nothing here fails on a time.
import { createRequire } from "node:module";
import path from "node:path";
import { repoRoot, withTimeout } from "../tests/e2e/harness.mjs";
import { launchReady } from "../tests/e2e/ready.mjs";
import {
  By,
  click,
  css,
  startChatServer,
  until,
  useChatServer,
} from "../tests/e2e/entry-page-support.mjs";

const RUNS = 7;
const NOTE_BYTES = 200 * 1024;
const MARGLET_BYTES = 20 * 1024;

function bigNote() {
  const parts = [];
  let size = 0;
  for (let i = 0; size < NOTE_BYTES; i += 1) {
    const part = `<p>Paragraph ${i}: the quick brown fox jumps over the <strong>lazy</strong> dog and <em>runs</em> on.</p>`;
    parts.push(part);
    size += part.length;
  }
  parts.push("<p>END-OF-NOTE</p>");
  return parts.join("");
}

function bigMarglet() {
  const lines = ["## Summary", ""];
  let size = 0;
  for (let i = 0; size < MARGLET_BYTES; i += 1) {
    const line = `- Point ${i}: a **decision** about the plan, with _emphasis_ and \`code\`.`;
    lines.push(line);
    size += line.length + 1;
  }
  lines.push("", "END-OF-MARGLET");
  return lines.join("\n");
}

// The panel's own Markdown renderer, bundled from the sources, mounted by a click.
async function installRenderer(app) {
  const require = createRequire(path.join(repoRoot, "web", "package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    stdin: {
      contents: `import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { MargletMarkdown } from "./MargletMarkdown";
window.__RENDER_MARKDOWN__ = (text) => {
  const host = document.createElement("div");
  host.id = "bench-host";
  document.body.appendChild(host);
  const root = createRoot(host);
  root.render(createElement(MargletMarkdown, { text }));
  return () => { root.unmount(); host.remove(); };
};`,
      resolveDir: path.join(repoRoot, "web", "src", "marglets"),
      loader: "tsx",
    },
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    jsx: "automatic",
    define: { "process.env.NODE_ENV": '"production"' },
    minify: true,
    write: false,
    logLevel: "silent",
  });
  await withTimeout(app.driver.executeScript(result.outputFiles[0].text), 20_000, "renderer");
}

// From the next click to the first painted frame in which `done` holds (checked every frame). The
// page's policy forbids eval, so the check goes into the script text itself.
function probeScript(doneSource) {
  return `
    window.__bench = { start: null, end: null };
    const done = ${doneSource};
    const onClick = (event) => {
      document.removeEventListener("pointerdown", onClick, true);
      window.__bench.start = event.timeStamp;
      const frame = () => {
        if (done()) {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => (window.__bench.end = performance.now());
          channel.port2.postMessage(0);
          return;
        }
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    };
    document.addEventListener("pointerdown", onClick, true);`;
}

async function measured(app, doneSource, act) {
  await app.driver.executeScript(probeScript(doneSource));
  await act();
  return app.inPageFor(60_000, async () => {
    for (let i = 0; i < 1200 && window.__bench.end === null; i += 1)
      await new Promise((r) => setTimeout(r, 50));
    return window.__bench.end - window.__bench.start;
  });
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const chatText = bigMarglet();
const server = await startChatServer(() => ({
  chunks: chatText.match(/[\s\S]{1,40}/g),
}));
const app = await launchReady({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } });
try {
  const note = bigNote();
  await app.inPage(async (note) => {
    for (const title of ["Big note", "Small note"]) {
      await window.electronAPI.entries.create({
        id: crypto.randomUUID(),
        title,
        tags: "[]",
        rawTextCache: "",
        polishedText: title === "Big note" ? note : "<p>small</p>",
      });
    }
  }, note);
  await useChatServer(app, server, ["marglet"]);
  await app.reload();
  await installRenderer(app);
  await app.driver.actions().keyDown("\uE009").sendKeys("b").keyUp("\uE009").perform();

  const opened = [];
  const left = [];
  const plain = [];
  for (let run = 0; run < RUNS; run += 1) {
    await click(app, By.css('button[aria-label="Open entry Small note"]'));
    await new Promise((r) => setTimeout(r, 300));
    opened.push(
      await measured(
        app,
        `() => { const p = document.querySelector("[data-pane='note'] .ProseMirror > p:last-child"); return !!p && p.textContent === "END-OF-NOTE"; }`,
        () => click(app, By.css('button[aria-label="Open entry Big note"]')),
      ),
    );
    await app.driver.executeScript(`
      document.getElementById("plain-note")?.remove();
      const button = document.createElement("button");
      button.id = "plain-open";
      button.textContent = "open plain";
      button.style.cssText = "position:fixed;left:8px;bottom:8px;z-index:99";
      button.onclick = () => {
        const div = document.createElement("div");
        div.id = "plain-note";
        div.contentEditable = "true";
        div.style.cssText = "position:fixed;inset:40px;overflow:auto;background:white;z-index:98";
        div.innerHTML = window.__PLAIN_NOTE__;
        document.body.appendChild(div);
        button.remove();
      };
      window.__PLAIN_NOTE__ = arguments[0];
      document.body.appendChild(button);`, note);
    plain.push(
      await measured(
        app,
        `() => document.querySelector("#plain-note > p:last-child")?.textContent === "END-OF-NOTE"`,
        () => click(app, css("#plain-open")),
      ),
    );
    await app.driver.executeScript('document.getElementById("plain-note")?.remove()');
    // Leaving the long note: from the click on the small entry's row to the frame that shows its note.
    await new Promise((r) => setTimeout(r, 300));
    left.push(
      await measured(
        app,
        `() => document.querySelector("[data-pane='note'] .ProseMirror > p:last-child")?.textContent === "small"`,
        () => click(app, By.css('button[aria-label="Open entry Small note"]')),
      ),
    );
  }

  // The marglet, streamed into the panel of the small entry, against one render of the final text.
  await click(app, By.css('button[aria-label="Open entry Small note"]'));
  const streamed = [];
  const once = [];
  for (let run = 0; run < RUNS; run += 1) {
    await click(app, css("[aria-label='Add marglet']"));
    // The picker's list scrolls: the template is found by its name, as a user would.
    const search = await app.driver.wait(
      until.elementLocated(css("input[placeholder='Find template...']")),
      20_000,
    );
    await search.sendKeys("Universal Summary");
    await new Promise((r) => setTimeout(r, 400));
    streamed.push(
      await measured(
        app,
        `() => /END-OF-MARGLET/.test(document.querySelector("[data-testid='marglet-result']")?.textContent ?? "")`,
        () =>
          click(app, By.xpath('//*[@cmdk-item][.//span[normalize-space(.)="Universal Summary"]]')),
      ),
    );
    // The whole text may be drawn before the run has stored it: until then Delete is disabled, and a
    // click on it would leave this marglet on screen for the next run to find.
    await app.driver.wait(
      async () => (await app.driver.findElement(css("[aria-label='Delete Marglet']"))).isEnabled(),
      20_000,
    );
    await click(app, css("[aria-label='Delete Marglet']"));
    await app.driver.executeScript(`
      const button = document.createElement("button");
      button.id = "render-once";
      button.textContent = "render";
      button.style.cssText = "position:fixed;left:8px;bottom:8px;z-index:99";
      button.onclick = () => { window.__UNRENDER__ = window.__RENDER_MARKDOWN__(arguments[0]); button.remove(); };
      document.body.appendChild(button);`, chatText);
    once.push(
      await measured(
        app,
        `() => /END-OF-MARGLET/.test(document.getElementById("bench-host")?.textContent ?? "")`,
        () => click(app, css("#render-once")),
      ),
    );
    await app.driver.executeScript("window.__UNRENDER__?.()");
  }

  const fmt = (v) => `${v.toFixed(0).padStart(6)} ms`;
  console.log(`== entry page (median of ${RUNS})`);
  console.log(`open a ${NOTE_BYTES / 1024} KB note        ${fmt(median(opened))}`);
  console.log(`same HTML, plain editable      ${fmt(median(plain))}`);
  console.log(`ratio                          ${(median(opened) / median(plain)).toFixed(2)}x`);
  console.log(`leave it for a small note      ${fmt(median(left))}`);
  console.log(`stream a ${MARGLET_BYTES / 1024} KB marglet      ${fmt(median(streamed))}`);
  console.log(`render its Markdown once       ${fmt(median(once))}`);
  console.log(`ratio                          ${(median(streamed) / median(once)).toFixed(2)}x`);
} finally {
  await app.close();
  await server.close();
}
