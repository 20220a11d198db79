// Writes the names of the page's native command table (src/bridge/commands.ts) and the failure kinds it
// knows as sorted JSON lists, for the native test that compares them with the program's own.
// Usage: node tooling/command-names.mjs <out.json>
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const out = process.argv[2];
if (!out) throw new Error("usage: node tooling/command-names.mjs <out.json>");
const source = join(dirname(fileURLToPath(import.meta.url)), "../src/bridge/commands.ts");
// The table file imports nothing, so its JavaScript runs on its own.
const { outputText } = ts.transpileModule(readFileSync(source, "utf8"), {
  compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  fileName: source,
});
const table = await import(`data:text/javascript,${encodeURIComponent(outputText)}`);
const lists = {
  commands: Object.keys(table.nativeCommands).sort(),
  failureKinds: Object.values(table.failureKinds).sort(),
};
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, `${JSON.stringify(lists, null, 1)}\n`);
