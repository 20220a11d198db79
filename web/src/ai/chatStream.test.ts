import { describe, expect, it } from "vitest";
import { readChatStream, type ChatStreamChunk } from "./chatStream";

const chunk = (content: string, finish: string | null = null) =>
  JSON.stringify({ choices: [{ index: 0, delta: { content }, finish_reason: finish }] });

/** A streamed response whose body arrives in these reads; `cancelled` tells whether it was cancelled. */
function streamed(reads: (string | Uint8Array)[]) {
  const encoder = new TextEncoder();
  const state = { cancelled: false };
  let next = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (next === reads.length) return controller.close();
      const read = reads[next++]!;
      controller.enqueue(typeof read === "string" ? encoder.encode(read) : read);
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { response: new Response(body), state };
}

async function contents(reads: (string | Uint8Array)[]): Promise<string[]> {
  const seen: string[] = [];
  await readChatStream(streamed(reads).response, (c: ChatStreamChunk) => {
    seen.push(c.choices?.[0]?.delta?.content ?? "");
  });
  return seen;
}

/** `text` cut into reads at each of `cuts` (byte offsets). */
function cutBytes(text: string, cuts: number[]): Uint8Array[] {
  const bytes = new TextEncoder().encode(text);
  const edges = [0, ...[...cuts].sort((a, b) => a - b), bytes.length];
  return edges.slice(1).map((end, i) => bytes.slice(edges[i], end));
}

describe("readChatStream", () => {
  // The first event's data comes in two lines.
  const body = `data: {"choices":\r\ndata: [{"delta":{"content":"Grüße "}}]}\r\n\r\n: a comment\rdata: ${chunk("😀 ok")}\r\rdata: ${chunk("end")}\n\ndata: [DONE]\n\n`;

  const bytes = new TextEncoder().encode(body);
  const at = (part: string) => new TextEncoder().encode(body.slice(0, body.indexOf(part))).length;
  it.each([
    ["in one read", []],
    ["cut everywhere", Array.from({ length: bytes.length - 1 }, (_, i) => i + 1)],
    // Between "\r" and "\n", and inside a character of two and one of four bytes.
    ["cut at the awkward places", [at("ü") + 1, at("\r\n") + 1, at("😀") + 1, at("😀") + 3]],
  ])("gives the same chunks %s, whatever the line ends", async (_name, cuts) => {
    expect(await contents(cutBytes(body, cuts))).toEqual(["Grüße ", "😀 ok", "end"]);
  });

  it("joins data lines, reads fields with or without a space, and ignores what follows [DONE]", async () => {
    const text = [
      "event: message",
      "id: 7",
      `data:{"choices":[{"delta":`,
      `data: {"content":"a b"}}]}`,
      "",
      "data: [DONE]",
      "",
      `data: ${chunk("after")}`,
      "",
      // An event without its blank line is not complete when the body ends.
      `data: ${chunk("cut off")}`,
    ].join("\n");
    expect(await contents([text])).toEqual(["a b"]);
    expect(await contents([`data: ${chunk("last")}\n\r`])).toEqual(["last"]);
  });

  it("hands on every event of a large read, in order", async () => {
    const events = Array.from({ length: 3000 }, (_, i) => `data: ${chunk(`${i} `)}\n\n`);
    const seen = await contents([events.join("")]);
    expect(seen).toHaveLength(3000);
    expect(seen.join("")).toBe(Array.from({ length: 3000 }, (_, i) => `${i} `).join(""));
  });

  it("holds the next chunk until the promise a chunk's handling returns has settled", async () => {
    const order: string[] = [];
    const { response } = streamed([`data: ${chunk("a")}\n\ndata: ${chunk("b")}\n\n`]);
    await readChatStream(response, (c) => {
      const content = c.choices![0]!.delta!.content!;
      order.push(content);
      return Promise.resolve().then(() => {
        order.push(`${content} settled`);
      });
    });
    expect(order).toEqual(["a", "a settled", "b", "b settled"]);
  });

  it.each([
    [
      "an error event",
      `data: {"error":{"message":"the model crashed","code":500}}\n\n`,
      "the model crashed",
    ],
    ["an error without a message", `data: {"error":{"code":"x"}}\n\n`, '{"code":"x"}'],
    ["a piece that is not JSON", "data: {oops\n\n", SyntaxError],
  ])("rejects on %s after the pieces before it, and drops the request", async (_n, bad, error) => {
    const { response, state } = streamed([`data: ${chunk("before")}\n\n${bad}`, "data: more\n\n"]);
    const seen: string[] = [];
    await expect(
      readChatStream(response, (c) => {
        seen.push(c.choices![0]!.delta!.content!);
      }),
    ).rejects.toThrow(error);
    expect(seen).toEqual(["before"]);
    expect(state.cancelled).toBe(true);
  });
});
