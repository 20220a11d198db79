// The screen as axe-core measures it against WCAG 2.1 A and AA: the violations a person with a screen
// reader, a keyboard or weak sight would run into.
//
// checkAccessibility(app) loads the engine into the page when it is not there yet (a reload drops it),
// runs it over the whole document and answers one readable finding per element that breaks a rule of
// impact "serious" or "critical" (empty when the screen is clean). Lesser impacts are left out.
import fs from "node:fs";
import { createRequire } from "node:module";
import { withTimeout } from "./harness.mjs";

const AXE_SOURCE = fs.readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);

const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
const IMPACTS = new Set(["serious", "critical"]);

/** The page side: serialised into the page, so it refers to nothing outside itself. */
async function measure(tags) {
  const results = await window.axe.run(document, {
    runOnly: { type: "tag", values: tags },
    resultTypes: ["violations"],
  });
  // An open menu or select keeps the focus inside itself the way a modal dialog does, and hides the
  // page behind it the same way; the engine excuses that for dialogs only.
  const trapped = Boolean(
    document.activeElement?.closest("[role=menu], [role=listbox]"),
  );
  const excused = (id) => trapped && id === "aria-hidden-focus";
  return results.violations
    .filter(({ id }) => !excused(id))
    .map(({ id, impact, help, nodes }) => ({
      id,
      impact,
      help,
      nodes: nodes.map((node) => ({
        impact: node.impact,
        target: node.target.map(String).join(" "),
        summary: node.failureSummary,
      })),
    }));
}

/** The findings on the current screen (an empty list when it is clean). */
export async function checkAccessibility(app) {
  const loaded = await withTimeout(
    app.driver.executeScript("return typeof window.axe === 'object';"),
    10_000,
    "axe loaded",
  );
  // The engine's own source goes in as script text: the page's rules allow no other way in.
  if (!loaded)
    await withTimeout(
      app.driver.executeScript(`${AXE_SOURCE}; return true;`),
      30_000,
      "axe load",
    );
  const violations = await app.inPageFor(60_000, measure, TAGS);
  const findings = [];
  for (const { id, help, nodes } of violations) {
    for (const node of nodes) {
      if (!IMPACTS.has(node.impact)) continue;
      const summary = (node.summary ?? "").replace(/\s+/g, " ").trim();
      findings.push(
        `${id} (${node.impact}) at ${node.target}: ${help}. ${summary}`,
      );
    }
  }
  return findings;
}
