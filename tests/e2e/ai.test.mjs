// The AI service's writing tasks in the real program: the layer's ai members answer through the HTTP
// plugin and the llama-server the program starts for the local provider.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { By, until } from "selenium-webdriver";
import { startChatServer } from "./chat-server.mjs";
import { launch } from "./harness.mjs";
import { configureAi, TEST_MODEL_REPLY } from "./ai-setup.mjs";
import { installEditorHost } from "./editor-host.mjs";

// A model reply that is already HTML, written to run code in the page if it were taken as it is.
const HOSTILE_REPLY =
  '<p>Checked <img src="x" onerror="document.title=\'pwned\'"> and ' +
  "<a href=\"javascript:document.title='pwned'\">this link</a> twice.</p>";

/** Shows a fresh note editor whose re-polish asks the AI service, as the entry view's does. */
async function mountEditor(app, content) {
  await app.driver.executeScript(
    "window.__EDITOR_HOST__.mountEditor(arguments[0])",
    { content, repolish: "service" },
  );
  await app.driver.wait(
    until.elementLocated(By.css("#test-host .ProseMirror")),
    10_000,
  );
}

/** Selects the first paragraph as a user does (a triple click) and asks for a refine. */
async function refineFirstParagraph(app) {
  const { driver } = app;
  const paragraph = await driver.findElement(
    By.css("#test-host .ProseMirror p"),
  );
  await driver
    .actions()
    .move({ origin: paragraph })
    .click()
    .click()
    .click()
    .perform();
  const refine = await driver.wait(
    until.elementLocated(By.css('button[title="Refine selection"]')),
    10_000,
  );
  await driver.wait(until.elementIsVisible(refine), 10_000);
  await refine.click();
}

/** The editor's paragraphs as shown, once the first one no longer reads `before`. */
async function paragraphsAfterRefine(app, before) {
  const { driver } = app;
  await driver.wait(async () => {
    const [first] = await driver.findElements(
      By.css("#test-host .ProseMirror p"),
    );
    return first && (await first.getText()) !== before;
  }, 120_000);
  const paragraphs = await driver.findElements(
    By.css("#test-host .ProseMirror p"),
  );
  return Promise.all(paragraphs.map((p) => p.getText()));
}

describe("AI service", { timeout: 300_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
    await configureAi(app);
    await installEditorHost(app);
  });
  after(async () => {
    await app?.close();
  });

  test("titles, polishes and streams a marglet through the local model server", async () => {
    const result = await app.inPageFor(240_000, async () => {
      const { ai } = window.electronAPI;
      const title = await ai.generateTitle(
        "hello world, this is a test of the title",
      );
      const polished = await ai.polishSelection({
        text: "  twelve chars \n",
        processingConfig: { style_id: "clean-up" },
      });
      const pieces = [];
      const marglet = await ai.generateMarglet(
        {
          template: {
            id: "t",
            label: "T",
            icon: "FileText",
            isSystem: false,
            context: "You summarise.",
            sections: [
              { id: "s", title: "Gist", instruction: "One sentence." },
            ],
            lastModified: 0,
          },
          transcript: "hello world this is a test",
        },
        (piece) => pieces.push(piece),
      );
      return { title, polished, pieces, marglet };
    });
    assert.equal(result.title, "hello world this is a test");
    assert.equal(result.polished, `  ${TEST_MODEL_REPLY} \n`);
    assert.equal(result.marglet, TEST_MODEL_REPLY);
    assert.ok(result.pieces.length > 1, JSON.stringify(result.pieces));
    assert.equal(result.pieces.join(""), TEST_MODEL_REPLY);
  });

  test("a passage refined in the editor becomes the model's reply", async () => {
    // Twelve characters: the 36-character reply is just within three times the passage.
    const passage = "twelve chars";
    await mountEditor(app, `<p>${passage}</p><p>The rest stays.</p>`);
    await refineFirstParagraph(app);
    assert.deepEqual(await paragraphsAfterRefine(app, passage), [
      TEST_MODEL_REPLY,
      "The rest stays.",
    ]);
  });

  test("a reply of hostile HTML enters the editor as readable, inert text", async () => {
    const server = await startChatServer(() => HOSTILE_REPLY);
    try {
      await configureAi(app, {
        providers: [
          {
            id: "remote",
            name: "Remote",
            type: "openai_compat",
            baseURL: server.baseURL,
            apiKey: "sk-test-key",
          },
        ],
        presets: [
          {
            id: "preset",
            name: "Remote",
            providerId: "remote",
            modelId: "remote-model",
          },
        ],
      });
      const passage = "a passage long enough for the guard to keep the reply";
      assert.ok(HOSTILE_REPLY.length <= passage.length * 3);
      await mountEditor(app, `<p>${passage}</p>`);
      await refineFirstParagraph(app);
      assert.deepEqual(await paragraphsAfterRefine(app, passage), [
        "Checked and this link twice.",
      ]);

      assert.equal(server.requests.length, 1);
      assert.equal(server.requests[0].model, "remote-model");
      assert.equal(await app.driver.getTitle(), "Marglets");
      const editor = await app.driver.findElement(
        By.css("#test-host .ProseMirror"),
      );
      const html = await editor.getAttribute("innerHTML");
      assert.doesNotMatch(html, /javascript:|onerror/i);
      const links = await editor.findElements(By.css("a"));
      for (const link of links)
        assert.equal(await link.getAttribute("href"), null);
    } finally {
      await server.close();
      await configureAi(app);
    }
  });
});
