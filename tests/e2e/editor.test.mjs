// The note editor in the running program, driven with real keys and clicks.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { By, Key } from "selenium-webdriver";
import { installEditorHost } from "./editor-host.mjs";
import { launch, waitFor } from "./harness.mjs";

describe("note editor", { timeout: 240_000 }, () => {
  let app;
  let driver;
  let openLog;

  const host = (method, ...args) =>
    driver.executeScript(`return window.__EDITOR_HOST__.${method}(...arguments)`, ...args);
  const keys = (...sequence) =>
    driver
      .actions()
      .sendKeys(...sequence)
      .perform();
  const chord = async (modifier, ...sequence) =>
    driver
      .actions()
      .keyDown(modifier)
      .sendKeys(...sequence)
      .keyUp(modifier)
      .perform();
  const editorHtml = () =>
    driver.executeScript("return document.querySelector('.ProseMirror').innerHTML");
  const editorText = () =>
    driver.executeScript(
      "return [...document.querySelectorAll('.ProseMirror > *')].map((b) => b.textContent)",
    );
  const selectedText = () => driver.executeScript("return String(window.getSelection())");
  const menuRows = () =>
    driver.executeScript(
      `const menu = document.querySelector('.slash-command-menu');
       if (!menu) return null;
       return [...menu.querySelectorAll('[role=option] .font-medium')].map((e) => e.textContent)
         .concat(menu.textContent.includes('No results') ? ['No results'] : []);`,
    );
  const toolbarTitles = () =>
    driver.executeScript(
      `const bar = document.querySelector('.editor-bubble-toolbar');
       if (!bar || !bar.isConnected || getComputedStyle(bar).visibility === 'hidden') return null;
       return [...bar.querySelectorAll('button')].map((b) => b.title);`,
    );
  const toolbarButton = (title) =>
    driver.findElement(By.css(`.editor-bubble-toolbar button[title="${title}"]`));

  async function mount(content, options = {}) {
    await host("mountEditor", { content, ...options });
    const surface = await waitFor(
      async () => (await driver.findElements(By.css(".ProseMirror")))[0],
      "editor",
    );
    return surface;
  }

  // Puts the caret at the start of the index-th top-level block with a click at its left edge.
  async function caretAtStartOf(index) {
    const block = await driver.findElement(By.css(`.ProseMirror > :nth-child(${index + 1})`));
    const { width } = await block.getRect();
    await driver
      .actions()
      .move({ origin: block, x: -Math.floor(width / 2) + 1, y: 0 })
      .click()
      .perform();
  }

  before(async () => {
    app = await launch({
      env: (dirs) => ({
        MARGLETS_TEST_OPEN_LOG: path.join(dirs.root, "opened.log"),
      }),
    });
    driver = app.driver;
    openLog = app.env.MARGLETS_TEST_OPEN_LOG;
    await installEditorHost(app);
  });
  after(async () => {
    await app?.close();
  });

  test("the slash menu: nine rows, filtering, running, staying shut", async () => {
    const surface = await mount("");
    await surface.click();
    await keys("/");
    assert.equal((await waitFor(menuRows, "menu")).length, 9);

    await keys("he");
    await waitFor(async () => (await menuRows())?.length === 4, "filtered");
    assert.deepEqual(await menuRows(), ["Heading 1", "Heading 2", "Heading 3", "Task List"]);
    await keys(Key.ARROW_DOWN, Key.ENTER);
    await waitFor(async () => (await menuRows()) === null, "menu gone");
    const first = await driver.executeScript(
      "const b = document.querySelector('.ProseMirror > :first-child'); return [b.tagName, b.textContent];",
    );
    assert.deepEqual(first, ["H2", ""]);

    await keys("Title", Key.ENTER, "some text /");
    await sleep(300);
    assert.equal(await menuRows(), null, "a slash after text opens nothing");

    await keys(Key.ENTER, "/");
    await waitFor(menuRows, "menu");
    await keys(Key.ESCAPE);
    await waitFor(async () => (await menuRows()) === null, "closed by Escape");
    await keys("h");
    await sleep(300);
    assert.equal(await menuRows(), null, "stays closed for that slash");

    await keys(Key.BACK_SPACE, Key.BACK_SPACE, "/xyz");
    assert.deepEqual(await waitFor(menuRows, "no results"), ["No results"]);
    await keys(Key.ESCAPE);
    assert.deepEqual((await editorText()).slice(0, 3), ["Title", "some text /", "/xyz"]);
  });

  test("the floating toolbar formats, links and keeps the selection", async () => {
    await mount(
      '<p>Alpha beta gamma</p><p><a href="mailto:someone@example.com">mail me</a> or <a href="https://example.com/page">the site</a></p>',
    );
    await caretAtStartOf(0);
    await keys(...Array(6).fill(Key.ARROW_RIGHT));
    await chord(Key.SHIFT, ...Array(4).fill(Key.ARROW_RIGHT));
    assert.equal(await selectedText(), "beta");
    assert.deepEqual(await waitFor(toolbarTitles, "toolbar"), [
      "Refine selection",
      "Text Block Type",
      "Bullet List",
      "Bold",
      "Highlight",
      "Add Link",
    ]);

    await toolbarButton("Bold").click();
    await toolbarButton("Highlight").click();
    await toolbarButton("Text Block Type").click();
    const h1 = await waitFor(
      () => driver.findElement(By.xpath("//div[@role='menu']/button[span[text()='H1']]")),
      "the block type menu",
    );
    await h1.click();
    assert.equal(
      await editorHtml().then((h) => h.split("</h1>")[0] + "</h1>"),
      "<h1>Alpha <strong><mark>beta</mark></strong> gamma</h1>",
    );
    assert.equal(await selectedText(), "beta");
    await waitFor(
      async () => (await toolbarButton("Text Block Type").getText()) === "H1",
      "H1 on the block type button",
    );

    await toolbarButton("Add Link").click();
    // The field takes the focus once it is drawn.
    await waitFor(
      async () =>
        (await driver.switchTo().activeElement().getAttribute("placeholder")) === "Enter URL...",
      "link field focused",
    );
    await keys("example.com", Key.ENTER);
    const link = await waitFor(
      async () => (await driver.findElements(By.css(".ProseMirror h1 a")))[0],
      "link",
    );
    assert.equal(
      await driver.executeScript("return arguments[0].getAttribute('href')", link),
      "https://example.com",
    );
    assert.equal(await link.getText(), "beta");

    // Clicking links in the note opens nothing, neither the mail link nor the web link. The toolbar
    // sits over the next line while the word is selected, so the caret leaves the word first.
    await keys(Key.END);
    await waitFor(async () => (await toolbarTitles()) === null, "toolbar hidden");
    await driver.findElement(By.linkText("mail me")).click();
    await driver.findElement(By.linkText("the site")).click();
    await sleep(500);
    assert.equal(fs.existsSync(openLog) ? fs.readFileSync(openLog, "utf8") : "", "");

    // Select the linked word again: the toolbar offers to edit it.
    await caretAtStartOf(0);
    await keys(...Array(6).fill(Key.ARROW_RIGHT));
    await chord(Key.SHIFT, ...Array(4).fill(Key.ARROW_RIGHT));
    await waitFor(async () => (await toolbarTitles())?.includes("Edit Link"), "edit link");
    await toolbarButton("Edit Link").click();
    const preview = await waitFor(
      async () =>
        (
          await driver.findElements(
            By.css('.editor-bubble-toolbar a[title="https://example.com"]'),
          )
        )[0],
      "preview",
    );
    assert.equal(
      await driver.executeScript("return arguments[0].textContent", preview),
      "https://example.com",
    );
    // The preview's address button hands the address to the default browser; the window stays.
    const before = await driver.getCurrentUrl();
    await preview.click();
    await waitFor(
      async () => fs.existsSync(openLog) && fs.readFileSync(openLog, "utf8") === "https://example.com/\n",
      "address opened",
    );
    assert.equal(await driver.getCurrentUrl(), before, "the window stays on the app's page");
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    await toolbarButton("Remove link").click();
    await waitFor(
      async () => (await driver.findElements(By.css(".ProseMirror h1 a"))).length === 0,
      "unlinked",
    );
    assert.equal(fs.readFileSync(openLog, "utf8"), "https://example.com/\n");

    // A click inside the selection collapses it and the toolbar goes.
    await waitFor(toolbarTitles, "toolbar back");
    const word = await driver.findElement(By.css(".ProseMirror h1 mark"));
    await driver.actions().move({ origin: word }).click().perform();
    await waitFor(async () => (await toolbarTitles()) === null, "toolbar hidden");
    assert.equal(await selectedText(), "");
  });

  test("refine: dims the passage, follows edits above it, drops a reply for a deleted passage", async () => {
    const before = ["First line here.", "Refine this sentence.", "Last."];
    await mount(before.map((t) => `<p>${t}</p>`).join(""));
    const pending = () =>
      driver.executeScript(
        `const el = document.querySelector('.ProseMirror .repolish-pending');
         return el ? { text: el.textContent, opacity: getComputedStyle(el).opacity } : null;`,
      );
    const startRefine = async () => {
      await caretAtStartOf(1);
      await chord(Key.SHIFT, Key.END);
      await waitFor(toolbarTitles, "toolbar");
      await toolbarButton("Refine selection").click();
      await waitFor(async () => (await host("requests")).length === 1, "request");
    };

    await startRefine();
    assert.deepEqual(await host("requests"), ["Refine this sentence."]);
    assert.deepEqual(
      await waitFor(async () => {
        const p = await pending();
        return p?.opacity === "0.5" && p;
      }, "dimmed"),
      { text: "Refine this sentence.", opacity: "0.5" },
    );
    const busy = await waitFor(() => toolbarButton("Refining..."), "the busy button");
    assert.equal(await busy.isEnabled(), false);

    // Typing above the passage while the model works.
    await driver.findElement(By.css(".ProseMirror > :nth-child(1)")).click();
    await keys(Key.END, " More.");
    await host("release", "A <strong>polished</strong> sentence.");
    await waitFor(async () => (await editorText())[1] === "A polished sentence.", "replaced");
    assert.deepEqual(await editorText(), [
      "First line here. More.",
      "A polished sentence.",
      "Last.",
    ]);
    assert.equal(await pending(), null);
    assert.match(await editorHtml(), /<p>A <strong>polished<\/strong> sentence\.<\/p>/);

    // The passage is deleted while waiting: the reply is dropped.
    await startRefine();
    await caretAtStartOf(1);
    await chord(Key.SHIFT, Key.END);
    await keys(Key.BACK_SPACE);
    await host("release", "Should not appear.");
    await waitFor(async () => (await pending()) === null, "cleared");
    await sleep(200);
    assert.deepEqual(await editorText(), ["First line here. More.", "", "Last."]);

    // An empty reply and a failure leave the text as it was, undimmed.
    await mount(before.map((t) => `<p>${t}</p>`).join(""));
    for (const settle of [() => host("release", "   "), () => host("fail", "model gone")]) {
      await startRefine();
      await settle();
      await waitFor(async () => (await pending()) === null, "undimmed");
      assert.deepEqual(await editorText(), before);
      await waitFor(
        async () => (await toolbarTitles())?.includes("Refine selection"),
        "button back",
      );
    }
  });

  test("outside content: ignored while typing, replaces and is reported while unfocused, never runs", async () => {
    await mount("<p>Start</p>");
    await caretAtStartOf(0);
    await keys(Key.END, " typed");
    await host("setContent", "<p>Outside while typing</p>");
    await sleep(200);
    assert.deepEqual(await editorText(), ["Start typed"]);

    // Leave the editor with a click beside it.
    await driver.actions().move({ x: 5, y: 5 }).click().perform();
    await waitFor(
      async () =>
        !(await driver.executeScript(
          "return document.activeElement?.classList.contains('ProseMirror')",
        )),
      "blurred",
    );
    await host("setContent", "<p>Outside</p>");
    await waitFor(async () => (await editorText())[0] === "Outside", "replaced");
    assert.equal((await host("updates")).at(-1), "<p>Outside</p>");

    await host(
      "setContent",
      '<p>Hi <img src="x" onerror="window.__pwned = 1"><a href=" jAvA&#115;cript:window.__pwned = 2">there</a></p><script>window.__pwned = 3</script><svg onload="window.__pwned = 4"></svg>',
    );
    await waitFor(async () => (await editorText())[0] === "Hi there", "hostile shown");
    await sleep(300);
    await driver.findElement(By.css(".ProseMirror p")).click();
    await sleep(300);
    assert.equal(await driver.executeScript("return window.__pwned ?? null"), null);
    const reported = (await host("updates")).at(-1);
    assert.doesNotMatch(reported, /onerror|onload|script|javascript/i);
    assert.match(reported, /Hi .*there/);
  });
});
