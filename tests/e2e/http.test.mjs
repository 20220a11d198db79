// The page's fetch over the HTTP plugin, in the real program, against the real llama-server.
//
// The product page carries no test hook; page-http.mjs brings the page's own fetch code in.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";
import { startChatServer } from "./chat-server.mjs";
import { launch, waitFor } from "./harness.mjs";
import { startLlamaServer } from "./llama-server.mjs";
import { bundleHttpClient, installHttpClient } from "./page-http.mjs";

const REPLY = "Summary: hello world this is a test.";
// The pause between a paced server's pieces.
const PACE_MS = 150;

describe("http", { timeout: 300_000 }, () => {
  let app;
  let llama;
  before(async () => {
    const bundle = await bundleHttpClient();
    llama = await startLlamaServer();
    app = await launch();
    await installHttpClient(app, bundle);
  });
  after(async () => {
    await app?.close();
    await llama?.stop();
  });

  test("a streamed chat completion from llama-server reaches the page delta by delta through the openai client", async () => {
    const run = await app.inPageFor(
      180_000,
      async (baseURL) => {
        const { openaiClient } = window.__MARGLETS_HTTP_E2E__;
        const client = openaiClient(baseURL);
        const stream = await client.chat.completions.create({
          model: "llama-test.gguf",
          messages: [{ role: "user", content: "Summarize: hello world" }],
          stream: true,
          temperature: 0,
          max_tokens: 32,
        });
        const deltas = [];
        for await (const chunk of stream) {
          const content = chunk.choices[0]?.delta?.content;
          if (content) deltas.push(content);
        }
        return deltas;
      },
      llama.baseURL,
    );
    assert.equal(run.join(""), REPLY);
    assert.ok(run.length > 3, `only ${run.length} deltas`);
  });

  // The tiny model answers within milliseconds; a server that pauses between pieces tells a stream
  // passed on as it comes from one held back to the end.
  test("each delta reaches the page as the server sends it, not at the end", async () => {
    const words = REPLY.split(/(?<= )/);
    const server = await startChatServer(() => ({
      chunks: words,
      delayMs: PACE_MS,
    }));
    try {
      const arrivals = await app.inPageFor(
        60_000,
        async (baseURL) => {
          const { openaiClient } = window.__MARGLETS_HTTP_E2E__;
          const client = openaiClient(baseURL);
          const stream = await client.chat.completions.create({
            model: "m",
            messages: [{ role: "user", content: "x" }],
            stream: true,
          });
          const seen = [];
          for await (const chunk of stream) {
            const content = chunk.choices[0]?.delta?.content;
            if (content) seen.push({ content, at: performance.now() });
          }
          return seen;
        },
        server.baseURL,
      );
      assert.equal(arrivals.map((a) => a.content).join(""), REPLY);
      const spread = arrivals.at(-1).at - arrivals[0].at;
      const sent = PACE_MS * (words.length - 1);
      assert.ok(
        spread >= sent / 2,
        `deltas spread over ${spread} ms of ${sent} ms`,
      );
    } finally {
      await server.close();
    }
  });

  test("aborting mid-stream ends the stream, and the next request goes through", async () => {
    const server = await startChatServer(() => ({
      chunks: REPLY.split(/(?<= )/),
      delayMs: PACE_MS,
    }));
    try {
      const run = await app.inPageFor(
        60_000,
        async (baseURL) => {
          const { nativeFetch, openaiClient } = window.__MARGLETS_HTTP_E2E__;
          const client = openaiClient(baseURL);
          const request = {
            model: "m",
            messages: [{ role: "user", content: "x" }],
            stream: true,
          };

          // The body stream itself errors with the abort.
          const controller = new AbortController();
          const response = await nativeFetch(`${baseURL}/chat/completions`, {
            method: "POST",
            headers: {
              "Content-Type": "application/json",
              Authorization: "Bearer local",
            },
            body: JSON.stringify(request),
            signal: controller.signal,
          });
          const reader = response.body.getReader();
          const first = await reader.read();
          controller.abort();
          const afterAbort = await reader.read().then(
            () => "read",
            (e) => e.name,
          );

          // The openai client ends its iteration quietly on an abort.
          const stop = new AbortController();
          const stream = await client.chat.completions.create(request, {
            signal: stop.signal,
          });
          let seen = "";
          for await (const chunk of stream) {
            seen += chunk.choices[0]?.delta?.content ?? "";
            if (seen) stop.abort();
          }

          const whole = await client.chat.completions.create({
            ...request,
            stream: false,
          });
          return {
            firstBytes: first.value.length,
            afterAbort,
            seen,
            next: whole.choices[0].message.content,
          };
        },
        server.baseURL,
      );
      assert.ok(run.firstBytes > 0);
      assert.equal(run.afterAbort, "AbortError");
      assert.ok(
        REPLY.startsWith(run.seen) && run.seen.length < REPLY.length,
        run.seen,
      );
      assert.equal(run.next, REPLY);
      // Both aborted streams closed their connection: the server stopped writing to each.
      await waitFor(
        () => server.cutShort === 2,
        "both streams cut short",
      );
    } finally {
      await server.close();
    }
  });

  test("a body of many megabytes arrives whole, in order, and the program stays up", async () => {
    // Far more than the plugin buffers before pausing, and many sizeable answers through the bridge.
    const size = 24 * 1024 * 1024;
    const server = http.createServer((req, res) => {
      res.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Length": size,
      });
      const piece = Buffer.alloc(1 << 16);
      for (let i = 0; i < piece.length; i += 1) piece[i] = (i * 31) & 0xff;
      let sent = 0;
      const next = () => {
        while (sent < size) {
          sent += piece.length;
          if (!res.write(piece)) return res.once("drain", next);
        }
        res.end();
      };
      next();
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const got = await app.inPageFor(
        180_000,
        async (url) => {
          const response = await window.__MARGLETS_HTTP_E2E__.nativeFetch(url);
          const bytes = new Uint8Array(await response.arrayBuffer());
          let mismatches = 0;
          for (let i = 0; i < bytes.length; i += 1) {
            if (bytes[i] !== ((i % 65536) * 31) % 256) mismatches += 1;
          }
          return { length: bytes.length, mismatches };
        },
        `http://127.0.0.1:${server.address().port}/big`,
      );
      assert.deepEqual(got, { length: size, mismatches: 0 });
      assert.equal((await app.invoke("user_data_dir")).ok, true);
    } finally {
      server.close();
    }
  });

  test("addresses outside the HTTP scope are refused in the program", async () => {
    const results = await app.inPage(async () => {
      const { nativeFetch } = window.__MARGLETS_HTTP_E2E__;
      const out = [];
      for (const url of [
        "http://example.invalid/v1/models",
        "http://192.0.2.1:8080/v1/models",
      ]) {
        out.push(
          await nativeFetch(url).then(
            () => "resolved",
            (e) => `${e.name}: ${e.message}`,
          ),
        );
      }
      return out;
    });
    assert.deepEqual(results, [
      "TypeError: url not allowed on the configured scope: http://example.invalid/v1/models",
      "TypeError: url not allowed on the configured scope: http://192.0.2.1:8080/v1/models",
    ]);
  });
});
