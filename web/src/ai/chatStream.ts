// A streamed chat completion read from its server-sent events. Each body read is cut into its events
// in one pass: the API client's own reader copied what was left of a read once per event and went
// through several async steps for each, which for a fast server's burst of a few hundred events cost
// more than drawing the text.

/** One streamed chunk, as far as the answer's text goes. */
export interface ChatStreamChunk {
  choices?: { delta?: { content?: string | null }; finish_reason?: string | null }[];
}

interface ServerSentEvent {
  event: string | null;
  data: string;
}

/** Lines of text as they come (ending in "\n", "\r\n" or "\r"), gathered into events at blank lines. */
class EventReader {
  private rest = "";
  private event: string | null = null;
  private data: string[] = [];
  private complete: ServerSentEvent[] = [];

  /** The events that `text` completes. */
  push(text: string): ServerSentEvent[] {
    const buffer = this.rest + text;
    let start = 0;
    // What was left holds no line end, but for a last "\r".
    for (let at = Math.max(0, this.rest.length - 1); at < buffer.length; at += 1) {
      const code = buffer.charCodeAt(at);
      if (code !== 10 && code !== 13) continue;
      // A "\r" at the end may be the first half of "\r\n": it waits for the next text.
      if (code === 13 && at + 1 === buffer.length) break;
      this.line(buffer.slice(start, at));
      if (code === 13 && buffer.charCodeAt(at + 1) === 10) at += 1;
      start = at + 1;
    }
    this.rest = buffer.slice(start);
    return this.taken();
  }

  /** The body has ended: a last line is read, but only a blank line completes an event. */
  end(): ServerSentEvent[] {
    const rest = this.rest;
    this.rest = "";
    if (rest !== "") this.line(rest.endsWith("\r") ? rest.slice(0, -1) : rest);
    return this.taken();
  }

  private taken(): ServerSentEvent[] {
    const events = this.complete;
    this.complete = [];
    return events;
  }

  private line(line: string): void {
    if (line === "") {
      if (this.event === null && this.data.length === 0) return;
      this.complete.push({ event: this.event, data: this.data.join("\n") });
      this.event = null;
      this.data = [];
      return;
    }
    if (line.startsWith(":")) return;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") this.event = value;
    else if (field === "data") this.data.push(value);
  }
}

/** The text of an error the server reports inside the stream, as the API client words it. */
function streamedErrorText(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  if (message) return typeof message === "string" ? message : JSON.stringify(message);
  return error ? JSON.stringify(error) : "(no status code or body)";
}

/**
 * Reads `response`'s body to its end and hands each chunk to `onChunk`, in order, as the body's bytes
 * arrive; events after "[DONE]" are ignored. When `onChunk` returns a promise, the next chunk waits for
 * it. Rejects on an event that is not JSON or that reports an error; the body is then cancelled.
 */
export async function readChatStream(
  response: Response,
  onChunk: (chunk: ChatStreamChunk) => void | Promise<void>,
): Promise<void> {
  if (!response.body) throw new Error("Attempted to iterate over a response with no body");
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const events = new EventReader();
  let done = false;
  const handOn = async (batch: ServerSentEvent[]) => {
    for (const { event, data } of batch) {
      if (done) return;
      if (data.startsWith("[DONE]")) {
        done = true;
        return;
      }
      // Other APIs' thread events never come in a chat completion's stream.
      if (event?.startsWith("thread.")) continue;
      const chunk = JSON.parse(data) as (ChatStreamChunk & { error?: unknown }) | null;
      if (chunk?.error) throw new Error(streamedErrorText(chunk.error));
      const turn = chunk ? onChunk(chunk) : undefined;
      if (turn) await turn;
    }
  };
  let ended = false;
  try {
    for (;;) {
      const { value, done: end } = await reader.read();
      if (end) break;
      await handOn(events.push(decoder.decode(value, { stream: true })));
    }
    await handOn(events.push(decoder.decode()));
    await handOn(events.end());
    ended = true;
  } finally {
    if (!ended) {
      reader.cancel().catch(() => {
        // The request is dropped either way.
      });
    }
  }
}
