import OpenAI from "openai";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { InvokeBody, PlacedBytes } from "../bridge";
import { nativeFetch, type BodyPart, type FetchHead } from "./index";
import { placedFile } from "./placedFile";

type Waiter<T> = { resolve: (v: T) => void; reject: (e: unknown) => void };

/**
 * Stands in for the HTTP plugin behind the bridge: the test decides when the head and each body
 * piece arrive, and a cancel refuses waiting calls the way the native side does.
 */
class FakePlugin {
  calls: { cmd: string; args: Record<string, unknown>; body?: InvokeBody }[] = [];
  refuseFetch: string | null = null;
  onFetch: (() => void) | null = null;
  private nextRid = 41;
  private headWaiter: Waiter<FetchHead> | null = null;
  private readWaiter: Waiter<BodyPart> | null = null;
  private parts: (BodyPart | { error: string })[] = [];

  constructor() {
    window.__MARGLETS_IPC__ = {
      media: null,
      listen: () => Promise.resolve(() => Promise.resolve()),
      invoke: (cmd, args, body) =>
        this.invoke(cmd, (args ?? {}) as Record<string, unknown>, body ?? undefined),
    };
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd.replace("plugin:http|", ""));
  }
  get config(): Record<string, unknown> {
    const call = this.calls.find((c) => c.cmd === "plugin:http|fetch");
    return call!.args.clientConfig as Record<string, unknown>;
  }
  /** The request body sent beside the arguments. */
  get body(): Uint8Array | undefined {
    return this.calls.find((c) => c.cmd === "plugin:http|fetch")!.body as Uint8Array | undefined;
  }
  /** A body sent as parts: bytes, and bytes left with the shell. */
  get bodyParts(): (Uint8Array | PlacedBytes)[] {
    return this.calls.find((c) => c.cmd === "plugin:http|fetch")!.body as (
      Uint8Array | PlacedBytes
    )[];
  }
  get sending(): boolean {
    return this.headWaiter !== null;
  }
  get reading(): boolean {
    return this.readWaiter !== null;
  }

  respond(head: Partial<FetchHead> = {}) {
    this.headWaiter!.resolve({
      status: 200,
      statusText: "OK",
      url: "http://127.0.0.1:8080/v1/x",
      headers: [],
      rid: this.nextRid - 1,
      ...head,
    });
    this.headWaiter = null;
  }
  failSend(text: string) {
    this.headWaiter!.reject(text);
    this.headWaiter = null;
  }
  push(part: BodyPart | { error: string }) {
    this.parts.push(part);
    this.deliver();
  }
  /** A piece of the body, as bytes or, as the shell sends a small one, as numbers. */
  text(s: string, asNumbers = false) {
    const bytes = new TextEncoder().encode(s);
    this.push({ chunk: asNumbers ? Array.from(bytes) : bytes, done: false });
  }

  private deliver() {
    if (!this.readWaiter || this.parts.length === 0) return;
    const part = this.parts.shift()!;
    const waiter = this.readWaiter;
    this.readWaiter = null;
    if ("error" in part) waiter.reject(part.error);
    else waiter.resolve(part);
  }

  private invoke(cmd: string, args: Record<string, unknown>, body?: InvokeBody): Promise<unknown> {
    this.calls.push({ cmd, args, ...(body ? { body } : {}) });
    switch (cmd) {
      case "plugin:http|fetch":
        if (this.refuseFetch) return Promise.reject(this.refuseFetch);
        this.onFetch?.();
        return Promise.resolve(this.nextRid++);
      case "plugin:http|fetch_send":
        return new Promise((resolve, reject) => (this.headWaiter = { resolve, reject }));
      case "plugin:http|fetch_read_body":
        return new Promise((resolve, reject) => {
          this.readWaiter = { resolve, reject };
          this.deliver();
        });
      case "plugin:http|fetch_cancel":
      case "plugin:http|fetch_cancel_body":
        this.headWaiter?.reject("request cancelled");
        this.readWaiter?.reject("request cancelled");
        this.headWaiter = this.readWaiter = null;
        return Promise.resolve(null);
      default:
        return Promise.reject(`Command ${cmd} not found`);
    }
  }
}

/** Lets queued promise callbacks run. */
async function settle() {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
}

async function started(fake: FakePlugin, promise: Promise<unknown>) {
  promise.catch(() => {
    // Its outcome is the caller's to check; here it only must not go unhandled meanwhile.
  });
  for (let i = 0; i < 50 && !fake.sending; i++) await settle();
  expect(fake.sending).toBe(true);
}

let fake: FakePlugin;
beforeEach(() => {
  fake = new FakePlugin();
});
afterEach(() => {
  delete window.__MARGLETS_IPC__;
});

describe("the response", () => {
  it("resolves at the head and streams each piece as it arrives", async () => {
    const pending = nativeFetch("http://127.0.0.1:8080/v1/x");
    await started(fake, pending);
    fake.respond({
      status: 201,
      statusText: "Created",
      url: "http://127.0.0.1:8080/v1/final",
      headers: [
        ["Content-Type", "text/event-stream"],
        ["X-Dup", "a"],
        ["X-Dup", "b"],
        ["X-Bad", "caf\u20ac"],
      ],
    });
    const response = await pending;
    expect(response.status).toBe(201);
    expect(response.statusText).toBe("Created");
    expect(response.ok).toBe(true);
    expect(response.url).toBe("http://127.0.0.1:8080/v1/final");
    expect(response.redirected).toBe(true);
    expect(response.headers.get("content-type")).toBe("text/event-stream");
    expect(response.headers.get("x-dup")).toBe("a, b");
    // A value the page's Headers cannot hold is left out rather than failing the response.
    expect(response.headers.has("x-bad")).toBe(false);

    const reader = response.body!.getReader();
    const decoder = new TextDecoder();
    for (const [piece, asNumbers] of [
      ["data: one\n\n", false],
      ["data: two\n\n", true],
    ] as const) {
      const read = reader.read();
      await settle();
      let done = false;
      void read.then(() => (done = true)); // awaited below; this only marks when it settles
      await settle();
      expect(done).toBe(false);
      fake.text(piece, asNumbers);
      const { value } = await read;
      expect(value).toBeInstanceOf(Uint8Array);
      expect(decoder.decode(value)).toBe(piece);
    }
    fake.push({ done: true });
    expect((await reader.read()).done).toBe(true);
    expect(fake.commands()).toEqual([
      "fetch",
      "fetch_send",
      "fetch_read_body",
      "fetch_read_body",
      "fetch_read_body",
    ]);
  });

  it.each([
    ["a null-body status", "GET", 204],
    ["a HEAD request", "HEAD", 200],
  ])("has no body for %s and frees the native one", async (_label, method, status) => {
    const pending = nativeFetch("http://127.0.0.1:8080/", { method });
    await started(fake, pending);
    fake.respond({ status });
    const response = await pending;
    expect(response.body).toBeNull();
    expect(await response.text()).toBe("");
    expect(fake.commands()).toEqual(["fetch", "fetch_send", "fetch_cancel_body"]);
  });

  it("keeps an unusual reason phrase out when the page cannot hold it", async () => {
    const pending = nativeFetch("http://127.0.0.1:8080/");
    await started(fake, pending);
    fake.respond({ status: 418, statusText: "bad\r\nphrase" });
    const response = await pending;
    expect(response.status).toBe(418);
    expect(response.statusText).toBe("");
  });

  it("cancels the native body when the reader cancels the stream", async () => {
    const pending = nativeFetch("http://127.0.0.1:8080/");
    await started(fake, pending);
    fake.respond();
    const response = await pending;
    fake.text("abc");
    const reader = response.body!.getReader();
    await reader.read();
    await reader.cancel();
    await settle();
    expect(fake.commands().at(-1)).toBe("fetch_cancel_body");
  });
});

describe("the request", () => {
  it("goes out with normalised method, url, headers and the body's bytes and type", async () => {
    const pending = nativeFetch("/v1/chat/completions", {
      method: "post",
      headers: { Authorization: "Bearer k", "X-Stainless-Retry-Count": "0", "User-Agent": "ua" },
      body: "héllo",
    });
    await started(fake, pending);
    expect(fake.config).toEqual({
      method: "POST",
      url: new URL("/v1/chat/completions", document.baseURI).href,
      headers: [
        ["authorization", "Bearer k"],
        ["content-type", "text/plain;charset=UTF-8"],
        ["user-agent", "ua"],
        ["x-stainless-retry-count", "0"],
      ],
    });
    expect(Buffer.from(fake.body!).toString()).toBe("héllo");
  });

  it("sends form data as multipart with its files' bytes, names and types intact", async () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const form = new FormData();
    form.append("model", "whisper-1");
    form.append("file", new File([bytes], 'Talk "one".MP3', { type: "audio/mpeg" }));
    const pending = nativeFetch("http://127.0.0.1:9/v1/audio/transcriptions", {
      method: "POST",
      body: form,
    });
    await started(fake, pending);
    const type = new Map(fake.config.headers as [string, string][]).get("content-type")!;
    expect(type).toMatch(/^multipart\/form-data; boundary=/);
    const sent = await new Request("http://x/", {
      method: "POST",
      headers: { "content-type": type },
      body: Buffer.from(fake.body!),
    }).formData();
    expect(sent.get("model")).toBe("whisper-1");
    const file = sent.get("file") as File;
    expect(file.name).toBe('Talk "one".MP3');
    expect(file.type).toBe("audio/mpeg");
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(bytes);
  });

  it("names a file that stands for bytes left with the shell instead of carrying them", async () => {
    const form = new FormData();
    form.append("file", placedFile({ placedBytes: "0123abcd" }, "take.wav", "audio/wav"));
    form.append("model", "whisper-1");
    // The same marker text without this page's secret is an ordinary file.
    form.append("other", new File(["marglets-placed-bytes:x:0123abcd"], "x.txt"));
    const pending = nativeFetch("http://127.0.0.1:9/v1/audio/transcriptions", {
      method: "POST",
      body: form,
    });
    await started(fake, pending);
    const [head, placed, tail, ...rest] = fake.bodyParts;
    expect(rest).toEqual([]);
    expect(placed).toEqual({ placedBytes: "0123abcd" });
    const text = (part: unknown) => Buffer.from(part as Uint8Array).toString();
    expect(text(head)).toMatch(
      /name="file"; filename="take.wav"\r\nContent-Type: audio\/wav\r\n\r\n$/,
    );
    expect(text(tail)).toMatch(
      /^\r\n--.*\r\nContent-Disposition: form-data; name="model"\r\n\r\nwhisper-1/,
    );
    expect(text(tail)).toContain("marglets-placed-bytes:x:0123abcd");
  });

  it("keeps the page's own content type, custom methods and the plugin's own options", async () => {
    const pending = nativeFetch(new URL("http://localhost:11434/api"), {
      method: "patch",
      headers: [["Content-Type", "application/json"]],
      body: new Uint8Array([0, 255, 7]),
      connectTimeout: 5000,
      maxRedirections: 2,
    });
    await started(fake, pending);
    expect(fake.config).toEqual({
      method: "patch",
      url: "http://localhost:11434/api",
      headers: [["content-type", "application/json"]],
      connectTimeout: 5000,
      maxRedirections: 2,
    });
    expect([...fake.body!]).toEqual([0, 255, 7]);
  });

  it("takes everything from a Request, and follows no redirect when asked not to", async () => {
    const request = new Request("https://api.example.test/v1/models", {
      method: "PUT",
      headers: { "X-Key": "1" },
      body: "{}",
      redirect: "manual",
    });
    const pending = nativeFetch(request);
    await started(fake, pending);
    expect(fake.config).toMatchObject({
      method: "PUT",
      url: "https://api.example.test/v1/models",
      headers: [
        ["content-type", "text/plain;charset=UTF-8"],
        ["x-key", "1"],
      ],
      maxRedirections: 0,
    });
    expect(Buffer.from(fake.body!).toString()).toBe("{}");
  });

  it("refuses a body on GET without asking the plugin", async () => {
    await expect(nativeFetch("http://127.0.0.1:1/", { body: "x" })).rejects.toThrow(
      new TypeError("Request with GET/HEAD method cannot have body."),
    );
    expect(fake.calls).toEqual([]);
  });
});

describe("failures", () => {
  it("rejects with a TypeError carrying the native text when the address is refused", async () => {
    fake.refuseFetch = "url not allowed on the configured scope: http://example.test/";
    const err = await nativeFetch("http://example.test/").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect((err as Error).message).toBe(
      "url not allowed on the configured scope: http://example.test/",
    );
  });

  it("rejects when the request fails before its head", async () => {
    const pending = nativeFetch("http://127.0.0.1:1/");
    await started(fake, pending);
    fake.failSend(
      "error sending request for url (http://127.0.0.1:1/): Couldn't connect to server",
    );
    await expect(pending).rejects.toThrow(TypeError);
  });

  it("errors the stream when the body fails midway, after the bytes that came", async () => {
    const pending = nativeFetch("http://127.0.0.1:8080/");
    await started(fake, pending);
    fake.respond();
    const response = await pending;
    fake.text("partial");
    fake.push({ error: "error reading the response body: Transferred a partial file" });
    const reader = response.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("partial");
    await expect(reader.read()).rejects.toThrow(
      new TypeError("error reading the response body: Transferred a partial file"),
    );
  });
});

describe("abort", () => {
  const isAbort = (e: unknown) => e instanceof DOMException && e.name === "AbortError";

  it("rejects at once and asks nothing when the signal is already aborted", async () => {
    const controller = new AbortController();
    controller.abort();
    const err = await nativeFetch("http://127.0.0.1:8080/", { signal: controller.signal }).catch(
      (e: unknown) => e,
    );
    expect(isAbort(err)).toBe(true);
    expect(fake.calls).toEqual([]);
  });

  it("cancels the request it just set up when the abort came meanwhile", async () => {
    const controller = new AbortController();
    fake.onFetch = () => controller.abort();
    const pending = nativeFetch("http://127.0.0.1:8080/", { signal: controller.signal });
    expect(isAbort(await pending.catch((e: unknown) => e))).toBe(true);
    await settle();
    expect(fake.commands()).toEqual(["fetch", "fetch_cancel"]);
  });

  it("rejects while the head is awaited, with the signal's own reason", async () => {
    const controller = new AbortController();
    const pending = nativeFetch("http://127.0.0.1:8080/", { signal: controller.signal });
    await started(fake, pending);
    const reason = new Error("user stopped");
    controller.abort(reason);
    await expect(pending).rejects.toBe(reason);
    expect(fake.commands()).toEqual(["fetch", "fetch_send", "fetch_cancel"]);
  });

  it("errors the body stream midway and cancels the request", async () => {
    const controller = new AbortController();
    const pending = nativeFetch("http://127.0.0.1:8080/", { signal: controller.signal });
    await started(fake, pending);
    fake.respond();
    const response = await pending;
    fake.text("first");
    const reader = response.body!.getReader();
    await reader.read();
    const waiting = reader.read();
    await settle();
    expect(fake.reading).toBe(true);
    controller.abort();
    expect(isAbort(await waiting.catch((e: unknown) => e))).toBe(true);
    expect(fake.commands().filter((c) => c === "fetch_cancel")).toHaveLength(1);
  });

  it("does nothing once the body has ended", async () => {
    const controller = new AbortController();
    const pending = nativeFetch("http://127.0.0.1:8080/", { signal: controller.signal });
    await started(fake, pending);
    fake.respond();
    fake.push({ done: true });
    expect(await (await pending).text()).toBe("");
    controller.abort();
    await settle();
    expect(fake.commands()).not.toContain("fetch_cancel");
  });
});

describe("the openai client over nativeFetch", () => {
  it("sends a chat completion and reads its streamed deltas", async () => {
    const client = new OpenAI({
      apiKey: "local",
      baseURL: "http://127.0.0.1:8080/v1",
      fetch: nativeFetch,
      dangerouslyAllowBrowser: true,
      maxRetries: 0,
    });
    const streaming = client.chat.completions.create({
      model: "m.gguf",
      messages: [{ role: "user", content: "hi" }],
      stream: true,
    });
    await started(fake, streaming);
    const config = fake.config;
    expect(config.method).toBe("POST");
    expect(config.url).toBe("http://127.0.0.1:8080/v1/chat/completions");
    expect(config.headers).toContainEqual(["authorization", "Bearer local"]);
    const sent = JSON.parse(new TextDecoder().decode(fake.body));
    expect(sent).toMatchObject({ model: "m.gguf", stream: true });

    fake.respond({ headers: [["content-type", "text/event-stream"]] });
    const stream = await streaming;
    const delta = (content: string) =>
      `data: ${JSON.stringify({ id: "c", object: "chat.completion.chunk", created: 1, model: "m", choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\n`;
    fake.text(delta("Sum"));
    // A piece may end anywhere, even inside an event.
    const next = delta("mary");
    fake.text(next.slice(0, 10));
    fake.text(next.slice(10));
    fake.text("data: [DONE]\n\n");
    fake.push({ done: true });
    const got: string[] = [];
    for await (const chunk of stream) got.push(chunk.choices[0]?.delta.content ?? "");
    expect(got).toEqual(["Sum", "mary"]);
  });
});
