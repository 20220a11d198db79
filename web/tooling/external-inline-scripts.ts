import type { Plugin } from "vite";

const PREFIX = "/@marglets-inline/";

/**
 * Dev server only: the React refresh preamble arrives as an inline module script, which the
 * shell's script-src 'self' blocks, so serve each inline module script from its own URL instead.
 */
export function externalInlineScripts(): Plugin {
  const bodies = new Map<string, string>();
  return {
    name: "marglets:external-inline-scripts",
    apply: "serve",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        let n = 0;
        return html.replace(/<script type="module">([\s\S]*?)<\/script>/g, (_all, body: string) => {
          const url = `${PREFIX}${n++}.js`;
          bodies.set(url, body);
          return `<script type="module" src="${url}"></script>`;
        });
      },
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const body = req.url === undefined ? undefined : bodies.get(req.url);
        if (body === undefined) return next();
        res.setHeader("Content-Type", "text/javascript");
        res.setHeader("Cache-Control", "no-store");
        res.end(body);
      });
    },
  };
}
