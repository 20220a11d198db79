// htmlToMarkdown of a 1 MB note (paragraphs, nested lists, links, marks) in the program's web view,
// against the web view's own DOMParser and textContent of the same HTML. Figures only: nothing fails on
// a time.
import { createRequire } from "node:module";
import path from "node:path";
import { launch, repoRoot, withTimeout } from "../tests/e2e/harness.mjs";

const RUNS = 15;
const WARMUP = 3;

async function bundle() {
  const webDir = path.join(repoRoot, "web");
  const esbuild = createRequire(path.join(webDir, "package.json"))("esbuild");
  const result = await esbuild.build({
    stdin: {
      contents:
        'import { htmlToMarkdown } from "./src/takes/markdown"; window.__htmlToMarkdown = htmlToMarkdown;',
      resolveDir: webDir,
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    minify: true,
    write: false,
    logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

// Runs in the page: builds the note, then times both sides in turns.
function measure(runs, warmup) {
  const block = (i) =>
    `<h2>Section ${i}</h2>` +
    `<p>Paragraph ${i} with <strong>bold</strong>, <em>italic</em> and <code>code</code> &amp; an entity; ` +
    `see <a href="https://example.com/page/${i}?a=1&amp;b=2">the <em>page</em> ${i}</a> for more.</p>` +
    `<ul><li><p>first point</p></li><li><p>second point</p><ul><li><p>nested &lt;detail&gt;</p></li></ul></li></ul>` +
    `<ol><li><p>one</p></li><li><p>two</p></li></ol>`;
  let html = "";
  for (let i = 0; html.length < 1_000_000; i += 1) html += block(i);

  const time = (fn) => {
    const start = performance.now();
    const out = fn();
    return [performance.now() - start, out.length];
  };
  const ours = [];
  const parser = [];
  let lengths;
  for (let i = 0; i < warmup + runs; i += 1) {
    const [a, markdownLength] = time(() => window.__htmlToMarkdown(html));
    const [b, textLength] = time(
      () =>
        new DOMParser().parseFromString(html, "text/html").body.textContent ??
        "",
    );
    if (i >= warmup) {
      ours.push(a);
      parser.push(b);
    }
    lengths = { markdownLength, textLength };
  }
  const median = (list) =>
    list.slice().sort((x, y) => x - y)[Math.floor(list.length / 2)];
  return {
    bytes: html.length,
    ...lengths,
    ours: median(ours),
    parser: median(parser),
  };
}

const app = await launch();
try {
  await withTimeout(
    app.driver.executeScript(await bundle()),
    20_000,
    "install the converter",
  );
  const r = await app.inPageFor(120_000, measure, RUNS, WARMUP);
  console.log("== htmlToMarkdown of a generated note in the web view");
  console.log(
    `note: ${(r.bytes / 1e6).toFixed(2)} MB of HTML -> ${r.markdownLength} characters of Markdown`,
  );
  console.log(
    `htmlToMarkdown:           median ${r.ours.toFixed(1)} ms over ${RUNS} runs`,
  );
  console.log(
    `DOMParser + textContent:  median ${r.parser.toFixed(1)} ms over ${RUNS} runs`,
  );
  console.log(`ratio (ours / DOMParser): ${(r.ours / r.parser).toFixed(2)}`);
} finally {
  await app.close();
}
