import type { Plugin } from "vite";

/**
 * Build only: escapes what is left of text beyond Latin-1 in the script chunks (the minifier, with an
 * ASCII charset, escapes strings and names but leaves regular expressions as written). One such
 * character makes the web view hold and parse a whole script as 16-bit text; without any, it stays
 * 8-bit: half the memory and a faster parse. `\uXXXX` is the same code unit in a regular expression.
 */
export function latin1Chunks(): Plugin {
  return {
    name: "marglets:latin1-chunks",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== "chunk") continue;
        // A unit after an escaping backslash (an identity escape, "\é") gives up that backslash for its own.
        chunk.code = chunk.code.replace(
          /(\\*)([\u0100-\uffff])/g,
          (_match, slashes: string, unit: string) =>
            `${slashes.slice(slashes.length % 2)}\\u${unit.charCodeAt(0).toString(16).padStart(4, "0")}`,
        );
      }
    },
  };
}
