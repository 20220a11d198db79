// `fetch` over the shell's HTTP plugin: native code performs the request (so the page's own network
// stack, its CORS rules and its CSP play no part), the head comes back first and the body follows in
// pieces, read as the page consumes the stream.
import { invoke, type BodyPart, type FetchHead, type InvokeBody } from "../bridge";
import { encodeMultipart } from "./multipart";

/** Extra options the plugin understands, beside the standard ones. */
export interface NativeFetchInit extends RequestInit {
  /** Milliseconds allowed for the connection to be made. */
  connectTimeout?: number;
  /** Redirects followed at most (20 by default); 0 answers a redirect as it is. */
  maxRedirections?: number;
}

export type { BodyPart, FetchHead } from "../bridge";

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);
const STANDARD_METHODS = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"];
// A reason phrase the Response constructor accepts.
const REASON_PHRASE = /^[\t\x20-\x7e\x80-\xff]*$/;

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

function networkError(reason: unknown): TypeError {
  return new TypeError(typeof reason === "string" ? reason : String(reason), { cause: reason });
}

function normalizeMethod(method: string): string {
  const upper = method.toUpperCase();
  return STANDARD_METHODS.includes(upper) ? upper : method;
}

function baseUrl(): string | undefined {
  return typeof document !== "undefined" ? document.baseURI : undefined;
}

interface Prepared {
  method: string;
  url: string;
  headers: [string, string][];
  data: InvokeBody | null;
  signal: AbortSignal | null;
  redirect: RequestRedirect;
}

async function prepare(input: RequestInfo | URL, init: NativeFetchInit): Promise<Prepared> {
  const request = typeof Request !== "undefined" && input instanceof Request ? input : undefined;
  // Without a Request, the input is an address: a text or a URL.
  const address = request ? request.url : input instanceof URL ? input.href : (input as string);
  let url: string;
  try {
    url = new URL(address, baseUrl()).href;
  } catch {
    throw new TypeError(`invalid url: ${address}`);
  }
  const method = normalizeMethod(init.method ?? request?.method ?? "GET");
  // A plain Headers object: no browser guard drops names the request needs (User-Agent and the like).
  const headers = new Headers(init.headers ?? request?.headers);
  let data: InvokeBody | null = null;
  const body = init.body !== undefined ? init.body : (request?.body ?? null);
  if (body !== null) {
    if (method === "GET" || method === "HEAD") {
      throw new TypeError("Request with GET/HEAD method cannot have body.");
    }
    if (typeof FormData !== "undefined" && body instanceof FormData) {
      const encoded = await encodeMultipart(body);
      if (!headers.has("content-type")) headers.set("content-type", encoded.type);
      data = "bytes" in encoded ? encoded.bytes : encoded.parts;
    } else {
      // The standard's body extraction: bytes, and the type that goes with them when none is set.
      const extracted = init.body !== undefined ? new Response(init.body) : request!.clone();
      const type = extracted.headers.get("content-type");
      if (type !== null && !headers.has("content-type")) headers.set("content-type", type);
      data = new Uint8Array(await extracted.arrayBuffer());
    }
  }
  return {
    method,
    url,
    headers: [...headers],
    data,
    signal: init.signal ?? request?.signal ?? null,
    redirect: init.redirect ?? request?.redirect ?? "follow",
  };
}

function responseHeaders(pairs: [string, string][]): Headers {
  const headers = new Headers();
  for (const [name, value] of pairs) {
    try {
      headers.append(name, value);
    } catch {
      // A name or value the page's Headers refuses (bytes outside Latin-1) is left out.
    }
  }
  return headers;
}

/**
 * `fetch(input, init)` with the standard's semantics, performed by the shell's HTTP plugin.
 * Network failures and refused addresses reject with a TypeError carrying the native text; an abort
 * rejects with the signal's reason (an "AbortError" DOMException by default), before or during the
 * head, and errors the body stream when it comes later.
 */
export async function nativeFetch(
  input: RequestInfo | URL,
  init: NativeFetchInit = {},
): Promise<Response> {
  const req = await prepare(input, init);
  const signal = req.signal;
  if (signal?.aborted) throw abortReason(signal);

  const clientConfig: Record<string, unknown> = {
    method: req.method,
    url: req.url,
    headers: req.headers,
  };
  if (init.connectTimeout !== undefined) clientConfig.connectTimeout = init.connectTimeout;
  const maxRedirections = req.redirect === "follow" ? init.maxRedirections : 0;
  if (maxRedirections !== undefined) clientConfig.maxRedirections = maxRedirections;

  let rid: number;
  try {
    // The body goes beside the arguments, never through JSON.
    rid = await invoke("plugin:http|fetch", { clientConfig }, req.data ?? undefined);
  } catch (err) {
    throw networkError(err);
  }
  const cancel = (command: "fetch_cancel" | "fetch_cancel_body") => {
    invoke(`plugin:http|${command}`, { rid }).catch(() => {
      // The request may have ended on its own meanwhile; nothing to report then.
    });
  };
  if (signal?.aborted) {
    cancel("fetch_cancel");
    throw abortReason(signal);
  }

  // One listener for the whole life of the request: it rejects the head while that is awaited and
  // errors the body stream afterwards.
  let onAbortDuringHead: ((reason: unknown) => void) | undefined;
  let bodyController: ReadableStreamDefaultController<Uint8Array> | undefined;
  let settled = false;
  const onAbort = () => {
    if (settled) return;
    settled = true;
    cancel("fetch_cancel");
    const reason = abortReason(signal!);
    onAbortDuringHead?.(reason);
    bodyController?.error(reason);
  };
  const finish = () => {
    settled = true;
    signal?.removeEventListener("abort", onAbort);
  };
  signal?.addEventListener("abort", onAbort);

  let head: FetchHead;
  try {
    head = await new Promise<FetchHead>((resolve, reject) => {
      onAbortDuringHead = reject;
      invoke("plugin:http|fetch_send", { rid }).then(resolve, (err: unknown) =>
        reject(networkError(err)),
      );
    });
  } catch (err) {
    finish();
    throw err;
  } finally {
    onAbortDuringHead = undefined;
  }

  if (head.status < 200 || head.status > 599) {
    finish();
    cancel("fetch_cancel");
    throw new TypeError(`unsupported response status ${head.status}`);
  }
  const headers = responseHeaders(head.headers);
  if (req.redirect === "error" && REDIRECT_STATUSES.has(head.status) && headers.has("location")) {
    finish();
    cancel("fetch_cancel");
    throw new TypeError(`unexpected redirect from ${head.url}`);
  }

  let body: ReadableStream<Uint8Array> | null = null;
  if (req.method === "HEAD" || NULL_BODY_STATUSES.has(head.status)) {
    finish();
    cancel("fetch_cancel_body");
  } else {
    body = new ReadableStream<Uint8Array>({
      start(controller) {
        bodyController = controller;
      },
      async pull(controller) {
        let part: BodyPart;
        try {
          part = await invoke("plugin:http|fetch_read_body", { rid });
        } catch (err) {
          // After an abort the stream already carries the abort reason.
          if (settled) return;
          finish();
          controller.error(networkError(err));
          return;
        }
        if (settled) return;
        if (part.done) {
          finish();
          controller.close();
        } else {
          const { chunk } = part;
          controller.enqueue(chunk instanceof Uint8Array ? chunk : Uint8Array.from(chunk));
        }
      },
      cancel() {
        if (settled) return;
        finish();
        cancel("fetch_cancel_body");
      },
    });
  }

  const response = new Response(body, {
    status: head.status,
    statusText: REASON_PHRASE.test(head.statusText) ? head.statusText : "",
    headers,
  });
  // A constructed Response has no address of its own; give it the one the request ended at.
  Object.defineProperty(response, "url", { value: head.url });
  Object.defineProperty(response, "redirected", { value: head.url !== req.url });
  return response;
}
