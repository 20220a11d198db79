// @vitest-environment node
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The layer checker of `make check-deps`, run with the page's own configuration on a few files laid
// out as the page's are: what it refuses, the test command refuses.
const webDir = fileURLToPath(new URL("..", import.meta.url));
let dir = "";
let run = { status: null as number | null, output: "" };

// One tree, cruised once (each run loads TypeScript): clean imports beside one of each fault.
const FILES: Record<string, string> = {
  // Down the layers and through a screen's index: passes.
  "src/ui/button.ts": "export const button = 1;\n",
  "src/data/db.ts": 'import { button } from "../ui/button";\nexport const db = button;\n',
  "src/takes/index.ts": 'export { pane } from "./pane";\n',
  "src/takes/pane.ts": 'import { db } from "../data/db";\nexport const pane = db;\n',
  "src/entry-page/page.ts": 'import { pane } from "../takes";\nexport const page = pane;\n',
  "src/app/shell.ts": 'import { page } from "../entry-page/page";\nexport const shell = page;\n',
  // An upward import.
  "src/ui/toast.ts": 'import { shell } from "../app/shell";\nexport const toast = shell;\n',
  // A service reaching into the facade.
  "src/transcription/service.ts":
    'import { api } from "../compat/audio";\nexport const run = api;\n',
  "src/compat/audio.ts": "export const api = 1;\n",
  // A cycle within one layer.
  "src/http/a.ts": 'import { b } from "./b";\nexport const a = () => b;\n',
  "src/http/b.ts": 'import { a } from "./a";\nexport const b = () => a;\n',
  // A screen past another screen's index.
  "src/help/page.ts": 'import { pane } from "../takes/pane";\nexport const help = pane;\n',
  // A folder no layer names.
  "src/bridge/events.ts": 'import { x } from "../newfolder/x";\nexport const events = x;\n',
  "src/newfolder/x.ts": "export const x = 1;\n",
};

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "marglets-layers-"));
  copyFileSync(join(webDir, "tsconfig.json"), join(dir, "tsconfig.json"));
  for (const [path, text] of Object.entries(FILES)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  const cruise = spawnSync(
    process.execPath,
    [
      join(webDir, "node_modules/dependency-cruiser/bin/dependency-cruise.mjs"),
      "src",
      "--config",
      join(webDir, ".dependency-cruiser.cjs"),
      "--output-type",
      "err",
    ],
    { cwd: dir, encoding: "utf8" },
  );
  run = { status: cruise.status, output: cruise.stdout + cruise.stderr };
}, 120_000);

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("the layer checker", () => {
  it("fails the command", () => {
    expect(run.status).not.toBe(0);
  });

  it.each([
    ["an upward import", "kit-imports-no-higher-layer: src/ui/toast.ts → src/app/shell.ts"],
    [
      "a service reaching into the facade",
      "services-imports-no-higher-layer: src/transcription/service.ts → src/compat/audio.ts",
    ],
    ["a cycle within one layer", "no-circular: src/http/a.ts → \n      src/http/b.ts →"],
    [
      "a screen past another screen's index",
      "screen-through-index: src/help/page.ts → src/takes/pane.ts",
    ],
    [
      "a folder without a layer",
      "every-file-has-a-layer: src/bridge/events.ts → src/newfolder/x.ts",
    ],
  ])("refuses %s", (_case, finding) => {
    expect(run.output).toContain(finding);
  });

  it("passes imports that point down and go through a screen's index", () => {
    expect(run.output).toContain("x 5 dependency violations");
    for (const clean of ["src/data/db.ts", "src/entry-page/page.ts", "src/app/shell.ts →"]) {
      expect(run.output).not.toContain(`: ${clean}`);
    }
  });
});
