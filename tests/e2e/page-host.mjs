// Test hosts: page code from web/src mounted in the running program.
//
// The product page carries no test route, so a host (a .tsx file under tests/e2e that imports
// components from web/src) is bundled with the front end's own esbuild and evaluated in the page
// through WebDriver; the styles are the product's own stylesheet, already in the page.
import { createRequire } from "node:module";
import path from "node:path";
import { repoRoot, withTimeout } from "./harness.mjs";

const bundles = new Map();

/** The host's bundle (built once per process); `entry` is relative to tests/e2e. */
export async function bundlePageHost(entry) {
  if (bundles.has(entry)) return bundles.get(entry);
  const webDir = path.join(repoRoot, "web");
  const require = createRequire(path.join(webDir, "package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    entryPoints: [path.join(repoRoot, "tests", "e2e", entry)],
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
  const bundle = result.outputFiles[0].text;
  bundles.set(entry, bundle);
  return bundle;
}

export async function installPageHost(app, entry) {
  const bundle = await bundlePageHost(entry);
  await withTimeout(
    app.driver.executeScript(bundle),
    20_000,
    `install ${entry}`,
  );
}
