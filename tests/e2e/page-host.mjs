// Test hosts: page code from web/src mounted in the running program.
//
// The product page carries no test route, so a host (a .tsx file under tests/e2e that imports
// components from web/src) is bundled with the front end's own esbuild and evaluated in the page
// through WebDriver; the styles are the product's own stylesheet, already in the page.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { repoRoot, withTimeout } from "./harness.mjs";

const bundles = new Map();

// Vite's import.meta.glob as the page uses it (eager, raw text: the data layer's migrations), so a host
// may import modules that reach the data layer.
const eagerRawGlob = {
  name: "eager-raw-glob",
  setup(build) {
    build.onLoad({ filter: /\.tsx?$/ }, async (args) => {
      const source = await fs.promises.readFile(args.path, "utf8");
      if (!source.includes("import.meta.glob")) return undefined;
      const contents = source.replace(
        /import\.meta\.glob(?:<[^>]*>)?\(\s*"([^"]+)"[^)]*\)/g,
        (_, pattern) => {
          const folder = path.dirname(pattern);
          const name = new RegExp(
            `^${path.basename(pattern).replace(/\./g, "\\.").replace(/\*/g, ".*")}$`,
          );
          const dir = path.join(path.dirname(args.path), folder);
          const files = fs.readdirSync(dir).filter((file) => name.test(file));
          return JSON.stringify(
            Object.fromEntries(
              files.map((file) => [
                `${folder}/${file}`,
                fs.readFileSync(path.join(dir, file), "utf8"),
              ]),
            ),
          );
        },
      );
      return { contents, loader: args.path.endsWith(".tsx") ? "tsx" : "ts" };
    });
  },
};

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
    // The product's stylesheet is in the page already; a component's own CSS import adds nothing.
    loader: { ".css": "empty" },
    plugins: [eagerRawGlob],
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
