// @vitest-environment node
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, expect, it } from "vitest";
import { createServer, type ViteDevServer } from "vite";

// The shell applies its script-src 'self' policy to the dev server too, where React's refresh
// preamble would otherwise be an inline script and leave a blank window.
const webDir = fileURLToPath(new URL("..", import.meta.url));
let server: ViteDevServer;
let origin = "";

beforeAll(async () => {
  server = await createServer({
    root: webDir,
    logLevel: "error",
    server: { host: "127.0.0.1", port: 0, strictPort: false },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === "string") throw new Error("dev server has no port");
  origin = `http://127.0.0.1:${address.port}`;
}, 60_000);

afterAll(async () => {
  await server?.close();
});

it("serves index.html without inline scripts, and every script it names loads", async () => {
  const html = await (await fetch(`${origin}/`)).text();
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
  expect(scripts.length).toBeGreaterThan(0);

  const bodies: string[] = [];
  for (const [, attrs = "", content = ""] of scripts) {
    expect(content.trim()).toBe("");
    const src = /\bsrc="([^"]+)"/.exec(attrs)?.[1];
    expect(src, attrs).toMatch(/^\//);
    const res = await fetch(`${origin}${src}`);
    expect(res.status, src).toBe(200);
    expect(res.headers.get("content-type"), src).toMatch(/javascript/);
    bodies.push(await res.text());
  }
  // The preamble still runs, only from its own URL.
  expect(bodies.join("\n")).toContain("injectIntoGlobalHook(window)");
  // The first page request waits for the dev server's dependency scan, which grows with the
  // dependencies and with the machine's load; this is no speed check.
}, 60_000);
