// The note editor mounted in the running program by a test host, its re-polish calling the layer's
// ai.polishSelection as the entry view does.
//
// The product page carries no test hook, so the host is bundled from the sources with the front
// end's own esbuild and evaluated in the page; it sets window.__MARGLETS_EDITOR_E2E__ = { mount }.
// mount(html) replaces the app's screen with a fresh editor showing html.
import { createRequire } from "node:module";
import path from "node:path";
import { repoRoot, withTimeout } from "./harness.mjs";

const HOST = `
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { PolishedEditor } from "./editor/PolishedEditor";

let root;
window.__MARGLETS_EDITOR_E2E__ = {
  mount(html) {
    root?.unmount();
    document.getElementById("e2e-editor-host")?.remove();
    const app = document.getElementById("root");
    if (app) app.style.display = "none";
    const host = document.createElement("div");
    host.id = "e2e-editor-host";
    document.body.appendChild(host);
    root = createRoot(host);
    root.render(
      createElement(PolishedEditor, {
        content: html,
        onRepolishSelection: (text) =>
          window.electronAPI.ai.polishSelection({ text, processingConfig: null }),
      }),
    );
  },
};`;

export async function bundleEditorHost() {
  const require = createRequire(path.join(repoRoot, "web", "package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    stdin: {
      contents: HOST,
      resolveDir: path.join(repoRoot, "web", "src"),
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    jsx: "automatic",
    define: { "process.env.NODE_ENV": '"production"' },
    write: false,
    logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

export async function installEditorHost(app, bundle) {
  await withTimeout(
    app.driver.executeScript(bundle),
    20_000,
    "install the editor host",
  );
}

/** Shows a fresh editor with html and waits until its surface is there. */
export async function mountEditor(app, html) {
  await app.inPage(async (content) => {
    window.__MARGLETS_EDITOR_E2E__.mount(content);
    for (
      let i = 0;
      i < 200 && !document.querySelector("#e2e-editor-host .ProseMirror");
      i += 1
    ) {
      await new Promise((r) => setTimeout(r, 10));
    }
  }, html);
}
