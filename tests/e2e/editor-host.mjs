// The note editor and a gallery of the UI kit, for tests and benchmarks in the running program.
//
// The product page carries no test route, so this bundles editor-host/host.tsx (which imports the
// editor and the kit from web/src) with the front end's own esbuild and evaluates the bundle in the
// page through WebDriver; the styles are the product's own stylesheet, already in the page.
// The bundle sets window.__EDITOR_HOST__ (see host.tsx).
import { createRequire } from "node:module";
import path from "node:path";
import { repoRoot, withTimeout } from "./harness.mjs";

let cached;

export async function bundleEditorHost() {
  if (cached) return cached;
  const webDir = path.join(repoRoot, "web");
  const require = createRequire(path.join(webDir, "package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    entryPoints: [path.join(repoRoot, "tests", "e2e", "editor-host", "host.tsx")],
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    jsx: "automatic",
    define: { "process.env.NODE_ENV": '"production"' },
    nodePaths: [path.join(webDir, "node_modules")],
    tsconfig: path.join(webDir, "tsconfig.json"),
    minify: true,
    write: false,
    logLevel: "silent",
  });
  cached = result.outputFiles[0].text;
  return cached;
}

export async function installEditorHost(app) {
  const bundle = await bundleEditorHost();
  await withTimeout(app.driver.executeScript(bundle), 20_000, "install the editor host");
}
