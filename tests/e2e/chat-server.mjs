// An OpenAI-compatible chat server on loopback, for the paths a real model cannot be made to take on cue.
import http from "node:http";
import { setTimeout as sleep } from "node:timers/promises";

const chunkOf = (delta, finishReason = null) => ({
  id: "c",
  object: "chat.completion.chunk",
  created: 0,
  model: "m",
  choices: [{ index: 0, delta, finish_reason: finishReason }],
});

/**
 * `answer(request)` gives the reply for each chat request: a text, or { chunks, delayMs } to stream it
 * in pieces, or { hang: true } to never finish. `requests` holds the requests' bodies in order;
 * `cutShort` counts streams whose client went away before the last piece.
 */
export async function startChatServer(answer) {
  const requests = [];
  const sockets = new Set();
  let cutShort = 0;
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", async () => {
      if (req.url.endsWith("/models")) {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(
          JSON.stringify({
            object: "list",
            data: [{ id: "m", object: "model" }],
          }),
        );
        return;
      }
      const request = body ? JSON.parse(body) : {};
      requests.push(request);
      const reply = answer(request);
      const plan = typeof reply === "string" ? { chunks: [reply] } : reply;
      if (plan.hang) {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(": waiting\n\n");
        return;
      }
      if (!request.stream) {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(
          JSON.stringify({
            id: "c",
            object: "chat.completion",
            created: 0,
            model: "m",
            choices: [
              {
                index: 0,
                finish_reason: "stop",
                message: { role: "assistant", content: plan.chunks.join("") },
              },
            ],
          }),
        );
        return;
      }
      res.writeHead(200, {
        "Content-Type": "text/event-stream",
        "Cache-Control": "no-cache",
      });
      let gone = false;
      res.on("close", () => (gone = !res.writableEnded));
      for (const content of plan.chunks) {
        if (gone) {
          cutShort += 1;
          return;
        }
        res.write(`data: ${JSON.stringify(chunkOf({ content }))}\n\n`);
        if (plan.delayMs) await sleep(plan.delayMs);
      }
      res.write(`data: ${JSON.stringify(chunkOf({}, "stop"))}\n\n`);
      res.end("data: [DONE]\n\n");
    });
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    requests,
    get cutShort() {
      return cutShort;
    },
    baseURL: `http://127.0.0.1:${server.address().port}/v1`,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
