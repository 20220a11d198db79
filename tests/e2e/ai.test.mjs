// The AI service's writing tasks in the real program: the layer's ai members answer through the HTTP
// plugin and the llama-server the program starts for the local provider.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./harness.mjs";
import { configureAi, TEST_MODEL_REPLY } from "./ai-setup.mjs";

describe("AI service", { timeout: 300_000 }, () => {
  let app;
  before(async () => {
    app = await launch();
    await configureAi(app);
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
});
