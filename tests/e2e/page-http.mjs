// The page's fetch (web/src/http) and the openai client, for tests and benchmarks of the running program.
//
// The product page carries no test hook, so this bundles that code from the sources with the front
// end's own esbuild and evaluates the bundle in the page through WebDriver; there it talks to the
// real bridge and plugin, and sets window.__MARGLETS_HTTP_E2E__ = { nativeFetch, openaiClient }, the
// latter an openai client for a base address that fetches through the plugin.
import { createRequire } from "node:module";
import path from "node:path";
import { repoRoot, withTimeout } from "./harness.mjs";

export async function bundleHttpClient() {
  const require = createRequire(path.join(repoRoot, "web", "package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    stdin: {
      contents: `import { nativeFetch } from "./index";
import OpenAI from "openai";
const openaiClient = (baseURL) =>
  new OpenAI({
    apiKey: "local",
    baseURL,
    fetch: nativeFetch,
    dangerouslyAllowBrowser: true,
    maxRetries: 0,
  });
window.__MARGLETS_HTTP_E2E__ = { nativeFetch, openaiClient };`,
      resolveDir: path.join(repoRoot, "web", "src", "http"),
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    write: false,
    logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

export async function installHttpClient(app, bundle) {
  await withTimeout(
    app.driver.executeScript(bundle),
    20_000,
    "install the page's fetch",
  );
}
