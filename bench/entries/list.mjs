// The entry list at 10,000 entries: first paint, a tag filter click and one keystroke in the search
// box, each to the next painted frame, against the same 10,000 titles as plain DOM rows (built,
// filtered by a tag button, filtered by a search box) on the same page. Figures only.
import { createRequire } from "node:module";
import path from "node:path";
import { installEntriesHost } from "../../tests/e2e/entries-host.mjs";
import { launch, repoRoot } from "../../tests/e2e/harness.mjs";

const { By } = createRequire(
  path.join(repoRoot, "tests", "e2e", "package.json"),
)("selenium-webdriver");

const COUNT = 10_000;
const PAINTS = 5;
const CLICKS = 10;
const KEYS = 20;

// Records the event's time -> the first task after the next animation frame (painted by then).
function installProbe(type) {
  window.__latencies = [];
  if (window.__probe)
    document.removeEventListener(window.__probeType, window.__probe, true);
  window.__probeType = type;
  window.__probe = (event) => {
    const start = event.timeStamp;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () =>
        window.__latencies.push(performance.now() - start);
      channel.port2.postMessage(0);
    });
  };
  document.addEventListener(type, window.__probe, true);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

/** The probe's figures once all `expected` events have had their frame (frames come late under load). */
async function latencies(app, type, expected, act) {
  await app.inPage(installProbe, type);
  await act();
  return app.inPageFor(
    30_000,
    async (expected) => {
      for (let i = 0; i < 300 && window.__latencies.length < expected; i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return window.__latencies;
    },
    expected,
  );
}

async function typeAndErase(app, locator) {
  const box = await app.driver.findElement(locator);
  await box.click();
  for (let i = 0; i < KEYS / 2; i += 1) {
    await box.sendKeys("e");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  for (let i = 0; i < KEYS / 2; i += 1) {
    await box.sendKeys("\uE003"); // Backspace
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function clickRepeatedly(app, locator) {
  for (let i = 0; i < CLICKS; i += 1) {
    await (await app.driver.findElement(locator)).click();
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const app = await launch();
try {
  await installEntriesHost(app);
  const list = { paint: [], click: [], key: [] };
  const plain = { paint: [], click: [], key: [] };
  for (let i = 0; i < PAINTS; i += 1) {
    list.paint.push(
      await app.inPageFor(
        60_000,
        (n) => window.__ENTRIES_HOST__.mountList(n),
        COUNT,
      ),
    );
    plain.paint.push(
      await app.inPageFor(
        60_000,
        (n) => window.__ENTRIES_HOST__.mountBaseline(n),
        COUNT,
      ),
    );
  }

  await app.inPageFor(
    60_000,
    (n) => window.__ENTRIES_HOST__.mountList(n),
    COUNT,
  );
  await (
    await app.driver.findElement(By.css('[aria-label="Filter by tags"]'))
  ).click();
  const tagItem = By.xpath(
    '//*[@cmdk-item][starts-with(normalize-space(.), "tag-3")]',
  );
  await app.driver.findElement(tagItem);
  list.click = await latencies(app, "click", CLICKS, () =>
    clickRepeatedly(app, tagItem),
  );
  await app.driver.actions().sendKeys("\uE00C").perform(); // Escape closes the popover
  list.key = await latencies(app, "keydown", KEYS, () =>
    typeAndErase(app, By.css('input[placeholder="Search..."]')),
  );

  await app.inPageFor(
    60_000,
    (n) => window.__ENTRIES_HOST__.mountBaseline(n),
    COUNT,
  );
  plain.click = await latencies(app, "click", CLICKS, () =>
    clickRepeatedly(app, By.xpath('//button[normalize-space(.)="tag-3"]')),
  );
  plain.key = await latencies(app, "keydown", KEYS, () =>
    typeAndErase(app, By.css('input[placeholder="Plain search"]')),
  );

  console.log(
    `Entry list, ${COUNT.toLocaleString("en-US")} entries (median ms to the painted frame):`,
  );
  for (const [name, key] of [
    ["first paint", "paint"],
    ["tag filter click", "click"],
    ["search keystroke", "key"],
  ]) {
    const ours = median(list[key]);
    const base = median(plain[key]);
    console.log(
      `  ${name.padEnd(17)} list ${ours.toFixed(1).padStart(7)}  plain DOM ${base
        .toFixed(1)
        .padStart(
          7,
        )}  ratio ${(ours / base).toFixed(2)}  (n=${list[key].length}/${plain[key].length})`,
    );
  }
} finally {
  await app.close();
}
