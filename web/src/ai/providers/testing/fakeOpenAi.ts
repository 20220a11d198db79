// Test support: an OpenAI-compatible server on loopback whose answers depend on the first path
// segment, for the failures a real server cannot be made to show.
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface SeenRequest {
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
  body: unknown;
}

export const LISTED_MODELS = ["mistral-large", "llama-3.1-70b", "claude-3-haiku"];

/** One answer of the "scripted" route, taken in order: a whole reply, a stream of deltas, or a failure. */
export type ScriptedReply =
  | { content: string | null }
  | { stream: string[] }
  | { status: number; message: string }
  | { raw: string; type: string };

function streamEvent(delta: Record<string, unknown>, finish: string | null = null): string {
  const chunk = {
    id: "chatcmpl-s",
    object: "chat.completion.chunk",
    created: 0,
    model: "scripted",
    choices: [{ index: 0, delta, finish_reason: finish }],
  };
  return `data: ${JSON.stringify(chunk)}\n\n`;
}

function sendScripted(res: http.ServerResponse, reply: ScriptedReply | undefined) {
  if (!reply) return send(res, 500, { error: { message: "No scripted reply left" } });
  if ("raw" in reply) return send(res, 200, reply.raw, reply.type);
  if ("status" in reply) {
    // One request per failure: the client would otherwise retry server errors.
    res.setHeader("x-should-retry", "false");
    return send(res, reply.status, { error: { message: reply.message } });
  }
  if ("stream" in reply) {
    res.writeHead(200, { "content-type": "text/event-stream" });
    res.write(streamEvent({ role: "assistant", content: "" }));
    for (const content of reply.stream) res.write(streamEvent({ content }));
    res.write(streamEvent({}, "stop"));
    return res.end("data: [DONE]\n\n");
  }
  send(res, 200, {
    id: "chatcmpl-s",
    object: "chat.completion",
    created: 0,
    model: "scripted",
    choices: [
      { index: 0, finish_reason: "stop", message: { role: "assistant", content: reply.content } },
    ],
  });
}

function send(res: http.ServerResponse, status: number, body: unknown, type = "application/json") {
  res.writeHead(status, { "content-type": type });
  res.end(typeof body === "string" ? body : JSON.stringify(body));
}

/**
 * Routes: /ok, /unauthorized, /empty, /malformed, /html, each followed by /v1/models or
 * /v1/chat/completions; /scripted/v1/chat/completions answers with the queued replies in order.
 */
export async function startFakeOpenAi() {
  const seen: SeenRequest[] = [];
  const scripted: ScriptedReply[] = [];
  const server = http.createServer((req, res) => {
    let raw = "";
    req.on("data", (chunk: Buffer) => (raw += chunk.toString()));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://fake");
      const body = raw === "" ? null : (JSON.parse(raw) as Record<string, unknown>);
      seen.push({ method: req.method ?? "", path: url.pathname, headers: req.headers, body });
      const [, scenario, , endpoint, sub] = url.pathname.split("/");
      const resource = sub ? `${endpoint}/${sub}` : endpoint;

      if (scenario === "unauthorized") {
        return send(res, 401, { error: { message: "Incorrect API key provided", type: "auth" } });
      }
      if (resource === "models") {
        switch (scenario) {
          case "ok":
            return send(res, 200, {
              object: "list",
              data: LISTED_MODELS.map((id) => ({ id, object: "model", owned_by: "test" })),
            });
          case "empty":
            return send(res, 200, { object: "list", data: [] });
          case "malformed":
            return send(res, 200, { object: "list", data: "mistral-large" });
          case "html":
            return send(res, 200, "<html><body>Welcome</body></html>", "text/html");
        }
      }
      if (resource === "chat/completions" && scenario === "scripted") {
        return sendScripted(res, scripted.shift());
      }
      if (resource === "chat/completions" && scenario === "ok") {
        const model = String(body?.model);
        if (!LISTED_MODELS.includes(model)) {
          return send(res, 404, {
            error: { message: `The model \`${model}\` does not exist`, code: "model_not_found" },
          });
        }
        return send(res, 200, {
          id: "chatcmpl-1",
          object: "chat.completion",
          created: 0,
          model,
          choices: [
            { index: 0, finish_reason: "length", message: { role: "assistant", content: "OK" } },
          ],
        });
      }
      send(res, 404, { error: { message: "Not found" } });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    seen,
    /** Queues answers for the scripted route (cleared by `reset`). */
    script: (...replies: ScriptedReply[]) => void scripted.push(...replies),
    reset: () => {
      seen.length = 0;
      scripted.length = 0;
    },
    url: (scenario: string) => `http://127.0.0.1:${port}/${scenario}/v1`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
