import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { externalInlineScripts } from "./tooling/external-inline-scripts";
import { latin1Chunks } from "./tooling/latin1-chunks";

export default defineConfig({
  base: "/",
  define: {
    // The native test build sets this; a release build leaves it out, and with it the code it guards.
    __MARGLETS_TEST_HOOKS__: JSON.stringify(process.env.MARGLETS_WEB_TEST_HOOKS === "1"),
  },
  plugins: [react(), tailwindcss(), externalInlineScripts(), latin1Chunks()],
  server: {
    // The native shell loads this exact port in development.
    port: 1421,
    strictPort: true,
  },
  // Text beyond Latin-1 (a link library's tables) escaped, so the web view keeps each script as 8-bit
  // text (see tooling/latin1-chunks.ts for what the minifier leaves).
  esbuild: { charset: "ascii" },
  build: {
    outDir: "dist",
    // WebKit preloads modules natively; the polyfill would only add a fetch shim to the entry chunk.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "test/**/*.test.ts"],
    restoreMocks: true,
  },
});
