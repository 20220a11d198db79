// The template pages in the running program, driven by clicks and keys: the list with its search and
// tabs, the editor for new, custom and system templates, the card menus and the deletion that takes
// a template's marglets along.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { launchReady } from "./ready.mjs";

const SYSTEM_LABELS = [
  "Coaching Log & Reflection",
  "Coaching Session Note",
  "GROW Session Note",
  "Idea Refinement",
  "Meeting Notes",
  "SOAPIER Coaching Note",
  "Universal Summary",
];

const quoted = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);

describe("the template pages", { timeout: 240_000 }, () => {
  let app;
  let driver;

  before(async () => {
    // Under Xvfb the compositing renderer barely paints, so CSS transitions would never finish.
    app = await launchReady({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } });
    driver = app.driver;
    await driver
      .findElement(
        By.css("nav[aria-label='Main'] button[aria-label='Templates']"),
      )
      .click();
    await waitForHash("#/templates");
  });
  after(async () => {
    await app?.close();
  });

  async function waitForHash(hash) {
    await driver.wait(
      async () => (await driver.executeScript("return location.hash")) === hash,
      10_000,
      `route ${hash}`,
    );
  }

  /** The labels of the template cards on screen, in order. */
  async function cardLabels() {
    return app.inPage(async () => {
      await new Promise((r) => setTimeout(r, 150));
      return [
        ...document.querySelectorAll(
          "main ul > li.group button > span:first-child",
        ),
      ].map((span) => span.textContent);
    });
  }

  async function waitForCards(expected) {
    let labels;
    await driver
      .wait(async () => {
        labels = await cardLabels();
        return JSON.stringify(labels) === JSON.stringify(expected);
      }, 10_000)
      .catch(() => {});
    assert.deepEqual(labels, expected);
  }

  const buttonNamed = (name) =>
    driver.wait(
      until.elementLocated(
        By.xpath(`//button[normalize-space(.)=${quoted(name)}]`),
      ),
      10_000,
    );

  const card = (label) =>
    driver.wait(
      until.elementLocated(
        By.xpath(
          `//main//li[contains(@class,'group')][.//button/span[1][text()=${quoted(label)}]]`,
        ),
      ),
      10_000,
    );

  /** Opens a card's menu (shown while the pointer is over the card) and picks an item. */
  async function cardMenu(label, item) {
    const target = await card(label);
    // Clicks by element do not move the actions' pointer: a move to where it last was would be
    // dropped, so it goes away first.
    await driver
      .actions()
      .move({ x: 1, y: 1 })
      .move({ origin: target })
      .perform();
    const trigger = await target.findElement(
      By.xpath(".//button[span[text()='Open menu']]"),
    );
    await driver.wait(until.elementIsVisible(trigger), 5_000);
    await trigger.click();
    const menuItem = await driver.wait(
      until.elementLocated(
        By.xpath(`//div[@role='menuitem'][normalize-space(.)=${quoted(item)}]`),
      ),
      5_000,
    );
    await menuItem.click();
  }

  async function typeInto(placeholder, text, { clear = true } = {}) {
    const field = await driver.findElement(
      By.css(`[placeholder=${quoted(placeholder)}]`),
    );
    if (clear) {
      await field.click();
      await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    }
    if (text !== "") await field.sendKeys(text);
    return field;
  }

  test("lists the seven system templates; search ignores case; the tabs filter", async () => {
    await waitForCards(SYSTEM_LABELS);
    await typeInto("Search templates...", "MEETING");
    await waitForCards(["Meeting Notes"]);
    await typeInto("Search templates...", "   ");
    await waitForCards(SYSTEM_LABELS);
    await typeInto("Search templates...", "nothing like this");
    await driver.wait(
      until.elementLocated(
        By.xpath("//p[text()='No templates found matching your criteria.']"),
      ),
      5_000,
    );
    await typeInto("Search templates...", "");

    await (
      await driver.findElement(
        By.xpath("//button[@role='tab'][text()='Custom']"),
      )
    ).click();
    await driver.wait(
      until.elementLocated(
        By.xpath("//p[text()='No templates found matching your criteria.']"),
      ),
      5_000,
    );
    await (
      await driver.findElement(
        By.xpath("//button[@role='tab'][text()='System']"),
      )
    ).click();
    await waitForCards(SYSTEM_LABELS);
    await (
      await driver.findElement(By.xpath("//button[@role='tab'][text()='All']"))
    ).click();
    await waitForCards(SYSTEM_LABELS);
  });

  test("a new template needs a name and nothing else", async () => {
    await (await buttonNamed("New Template")).click();
    await waitForHash("#/templates/new");
    await (await buttonNamed("Save Template")).click();
    const message = await driver.wait(
      until.elementLocated(By.css("[role='alert']")),
      5_000,
    );
    assert.equal(await message.getText(), "Title is required");
    assert.equal(
      await driver.executeScript("return location.hash"),
      "#/templates/new",
    );

    await typeInto("Template Name", "   Standup  ", { clear: false });
    await (await buttonNamed("Save Template")).click();
    await waitForHash("#/templates");
    await waitForCards(["Standup", ...SYSTEM_LABELS]);
  });

  test("a system template opens read-only", async () => {
    await (await card("Meeting Notes")).findElement(By.css("button")).click();
    await waitForHash("#/templates/core_meeting");
    await driver.wait(
      until.elementLocated(By.xpath("//h1[text()='Meeting Notes']")),
      5_000,
    );
    const state = await app.inPage(async () => ({
      badge: [...document.querySelectorAll("main header div")].some(
        (el) => el.textContent === "System Template",
      ),
      fields: [...document.querySelectorAll("main input, main textarea")].map(
        (el) => [el.value, el.disabled],
      ),
      buttons: [...document.querySelectorAll("main button")].map(
        (b) => b.textContent.trim() || b.getAttribute("aria-label"),
      ),
    }));
    assert.equal(state.badge, true);
    assert.deepEqual(state.fields.slice(0, 2), [
      ["Meeting Notes", true],
      ["Parse meeting conversations into decisions and next steps", true],
    ]);
    assert.equal(state.fields.length, 3 + 2 * 3);
    assert.ok(state.fields.every(([, disabled]) => disabled));
    assert.deepEqual(state.buttons, ["Back to templates"]);
    await (
      await driver.findElement(By.css("button[aria-label='Back to templates']"))
    ).click();
    await waitForHash("#/templates");
  });

  test("duplicate, edit and delete a custom template", async () => {
    await cardMenu("Universal Summary", "Duplicate");
    await waitForCards([
      "Standup",
      "Universal Summary (Copy)",
      ...SYSTEM_LABELS,
    ]);

    await cardMenu("Universal Summary (Copy)", "Edit");
    await driver.wait(
      until.elementLocated(By.xpath("//h1[text()='Universal Summary (Copy)']")),
      5_000,
    );
    await typeInto("Template Name", "Short Summary");
    await typeInto("Add a short description...", "Mine now");
    await (await buttonNamed("Add Section")).click();
    const titles = await driver.findElements(
      By.css("[placeholder='Section Title (e.g., TL;DR)']"),
    );
    assert.equal(titles.length, 4);
    await titles[3].sendKeys("Risks");
    await (await buttonNamed("Save Template")).click();
    await waitForHash("#/templates");
    await waitForCards(["Short Summary", "Standup", ...SYSTEM_LABELS]);

    // Opened again, the editor shows what was saved.
    await (await card("Short Summary")).findElement(By.css("button")).click();
    await driver.wait(
      until.elementLocated(By.xpath("//h1[text()='Short Summary']")),
      5_000,
    );
    const fields = await app.inPage(async () =>
      [
        ...document.querySelectorAll(
          "main input, main textarea[aria-label='Description']",
        ),
      ].map((input) => input.value),
    );
    assert.deepEqual(fields, [
      "Short Summary",
      "Mine now",
      "TL;DR",
      "Key Takeaways",
      "Action Items",
      "Risks",
    ]);
    await (
      await driver.findElement(By.css("button[aria-label='Back to templates']"))
    ).click();
    await waitForHash("#/templates");

    // No marglet was made with it: it goes at once.
    await cardMenu("Standup", "Delete");
    await waitForCards(["Short Summary", ...SYSTEM_LABELS]);
  });

  test("deleting a template with marglets asks first; the dialog's answers", async () => {
    const id = await app.inPage(async () => {
      const all = await window.electronAPI.templates.getAll();
      const template = all.find((t) => t.label === "Short Summary");
      const entry = await window.electronAPI.entries.create({
        id: crypto.randomUUID(),
        title: "With marglets",
      });
      for (const n of [1, 2]) {
        await window.electronAPI.marglets.create({
          id: crypto.randomUUID(),
          entryId: entry.id,
          templateId: template.id,
          templateLabel: template.label,
          templateIcon: template.icon,
          status: "done",
          result: `Marglet ${n}`,
        });
      }
      return template.id;
    });
    const margletCount = () =>
      app.inPage(
        (templateId) =>
          window.electronAPI.marglets.countByTemplateId(templateId),
        id,
      );

    await cardMenu("Short Summary", "Delete");
    const dialog = await driver.wait(
      until.elementLocated(By.css("[role='alertdialog']")),
      5_000,
    );
    assert.equal(
      await dialog.findElement(By.css("h2")).getText(),
      "Delete template?",
    );
    assert.equal(
      await dialog.findElement(By.css("p")).getText(),
      "\u201cShort Summary\u201d and the 2 marglets made with it will be deleted.",
    );
    await (
      await dialog.findElement(By.xpath(".//button[text()='Cancel']"))
    ).click();
    await driver.wait(until.stalenessOf(dialog), 5_000);
    await waitForCards(["Short Summary", ...SYSTEM_LABELS]);
    assert.equal(await margletCount(), 2);

    await cardMenu("Short Summary", "Delete");
    const again = await driver.wait(
      until.elementLocated(By.css("[role='alertdialog']")),
      5_000,
    );
    await (
      await again.findElement(By.xpath(".//button[text()='Delete']"))
    ).click();
    await waitForCards(SYSTEM_LABELS);
    assert.equal(await margletCount(), 0);

    // The address of the deleted template leads back to the list in place of itself.
    const before = await driver.executeScript("return history.length");
    await driver.executeScript(`location.hash = "#/templates/${id}"`);
    await waitForHash("#/templates");
    await waitForCards(SYSTEM_LABELS);
    assert.equal(
      await driver.executeScript("return history.length"),
      before + 1,
    );
  });
});
