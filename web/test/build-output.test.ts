// @vitest-environment node
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The shell serves the build under a content-security policy without 'unsafe-inline' or
// 'unsafe-eval' for scripts and with nothing but 'self' and data: for loads, so a regression
// here shows up only as a blank window. Build the way the native build does and check the output.
const webDir = fileURLToPath(new URL("..", import.meta.url));
let outDir = "";
let html = "";

function read(rel: string): string {
  return readFileSync(join(outDir, rel), "utf8");
}

beforeAll(() => {
  outDir = mkdtempSync(join(tmpdir(), "marglets-web-build-"));
  const env = { ...process.env };
  delete env.NODE_ENV; // Vitest sets "test", which would yield a development bundle.
  delete env.MARGLETS_WEB_TEST_HOOKS; // built as a release build is
  execFileSync(
    process.execPath,
    [
      join(webDir, "node_modules/vite/bin/vite.js"),
      "build",
      "--outDir",
      outDir,
      "--emptyOutDir",
      "--logLevel",
      "error",
    ],
    { cwd: webDir, env, stdio: "pipe" },
  );
  html = read("index.html");
}, 120_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe("built index.html", () => {
  it("lands in the --outDir given on the command line", () => {
    expect(existsSync(join(outDir, "index.html"))).toBe(true);
  });

  it("has the title and a body holding only #root", () => {
    expect(html).toMatch(/<meta charset="UTF-8"\s*\/?>/i);
    expect(html).toContain("<title>Marglets</title>");
    const body = /<body>([\s\S]*)<\/body>/.exec(html)?.[1]?.trim();
    expect(body).toBe('<div id="root"></div>');
  });

  it("loads scripts only as external modules from /assets/", () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attrs = "", content = ""] of scripts) {
      expect(content.trim()).toBe("");
      expect(attrs).toMatch(/\btype="module"/);
      expect(attrs).toMatch(/\bsrc="\/assets\/[^"]+\.js"/);
    }
    // Handlers in attributes are inline script too.
    expect(html).not.toMatch(/\son[a-z]+\s*=/i);
  });

  it("links the stylesheet from /assets/ and every referenced asset exists", () => {
    expect(html).toMatch(/<link rel="stylesheet"[^>]*href="\/assets\/[^"]+\.css"/);
    const refs = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+)"/g)].map((m) => m[1]!);
    expect(refs.length).toBeGreaterThanOrEqual(2);
    for (const ref of refs) expect(existsSync(join(outDir, ref)), ref).toBe(true);
  });
});

describe("built assets", () => {
  const files = () => readdirSync(join(outDir, "assets"));

  it("fetch nothing from another origin", () => {
    for (const name of [
      "index.html",
      ...files()
        .filter((f) => f.endsWith(".css"))
        .map((f) => `assets/${f}`),
    ]) {
      const text = read(name);
      expect(text, name).not.toMatch(/(?:https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}/i);
      expect(text, name).not.toMatch(/@import\s+url\(/i);
    }
  });

  it("do not rely on eval, which the policy forbids", () => {
    for (const name of files().filter((f) => f.endsWith(".js"))) {
      const js = read(`assets/${name}`);
      expect(js, name).not.toMatch(/\beval\(|\bnew Function\(/);
    }
  });

  it("are Latin-1 text, which the web view keeps and parses as 8-bit", () => {
    for (const name of files().filter((f) => f.endsWith(".js"))) {
      expect(read(`assets/${name}`), name).not.toMatch(/[\u0100-\uffff]/);
    }
  });

  it("load the Markdown converter apart from the first screen's script", () => {
    const entry = /<script[^>]*src="\/(assets\/[^"]+\.js)"/.exec(html)?.[1];
    expect(entry).toBeDefined();
    const converter = "Input data should be a String"; // markdown-it's own message
    expect(read(entry!)).not.toContain(converter);
    expect(files().some((f) => f.endsWith(".js") && read(`assets/${f}`).includes(converter))).toBe(
      true,
    );
  });

  it("leave out what only test builds carry", () => {
    for (const name of files().filter((f) => f.endsWith(".js"))) {
      expect(read(`assets/${name}`), name).not.toContain("test_catalogue_override");
    }
  });

  it("carry the dark token set driven by the root class", () => {
    const css = files()
      .filter((f) => f.endsWith(".css"))
      .map((f) => read(`assets/${f}`))
      .join("\n");
    expect(css).toMatch(/:root\.dark\s*\{/);
    expect(css).toContain(".bg-background");
    expect(css).toContain(".polished-editor");
  });
});
