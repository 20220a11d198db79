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

function send(res: http.ServerResponse, status: number, body: unknown, type = "application/json") {
  res.writeHead(status, { "content-type": type });
  res.end(typeof body === "string" ? body : JSON.stringify(body));
}

/** Routes: /ok, /unauthorized, /empty, /malformed, /html, each followed by /v1/models or /v1/chat/completions. */
export async function startFakeOpenAi() {
  const seen: SeenRequest[] = [];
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
    url: (scenario: string) => `http://127.0.0.1:${port}/${scenario}/v1`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
