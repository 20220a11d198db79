// @vitest-environment node
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { afterAll, expect, it } from "vitest";

// The linter's own rules against a file of the project: each silent way to drop an error is found,
// and the same code with a reason (or a handler) passes. The file must exist for the type information.
const webDir = fileURLToPath(new URL("..", import.meta.url));
const probe = join(webDir, "test", `lint-probe-${process.pid}.ts`);

afterAll(() => rmSync(probe, { force: true }));

const PROBE = `const later = (): Promise<number> => Promise.resolve(1);
const plain = (): number => 1;

export function dropped(): void {
  later().catch(() => {});
  void later();
  later();
  try {
    plain();
  } catch {}
}

export function explained(): void {
  later().catch(() => {
    // why
  });
  // why
  void later();
  void later(); // why
  later().catch((error: unknown) => console.error(error));
  void later().then(plain, plain);
  void plain();
  try {
    plain();
  } catch {
    // why
  }
}
`;

it("finds errors dropped without a word of why, and only those", async () => {
  writeFileSync(probe, PROBE);
  const [result] = await new ESLint({ cwd: webDir }).lintFiles([probe]);
  const found = result!.messages.map((message) => [message.line, message.ruleId]);
  expect(found).toEqual([
    [5, "local/no-silent-catch"],
    [6, "local/void-needs-reason"],
    [7, "@typescript-eslint/no-floating-promises"],
    [10, "no-empty"],
  ]);
}, 120_000);
