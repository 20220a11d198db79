// One tiny completion, so that the local model is loaded before the user's first request needs it.
import { DOWNLOAD_CANCELLED } from "../local-llm";

export const WARMUP_TIMEOUT_MS = 30_000;

export function cancelledError(): Error {
  const error = new Error(DOWNLOAD_CANCELLED);
  error.name = "AbortError";
  return error;
}

/**
 * Asks the server at `url` for one token with the web view's own fetch (the server is on this machine,
 * outside the HTTP facility's purpose). Fails with the reply's status and text, on time-out, and as a
 * cancellation when `signal` aborts.
 */
export async function warmLocalModel(
  url: string,
  model: string,
  signal: AbortSignal,
  fetchImpl: typeof fetch = (input, init) => window.fetch(input, init),
): Promise<void> {
  if (signal.aborted) throw cancelledError();
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, WARMUP_TIMEOUT_MS);
  const onAbort = () => controller.abort();
  signal.addEventListener("abort", onAbort, { once: true });
  try {
    const reply = await fetchImpl(`${url}/chat/completions`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer local" },
      body: JSON.stringify({
        model,
        messages: [{ role: "user", content: "Reply with a single word." }],
        max_tokens: 1,
        temperature: 0,
        stream: false,
      }),
      signal: controller.signal,
    });
    if (!reply.ok) {
      const text = await reply.text().catch(() => "");
      const head = `Local AI warmup failed (${reply.status} ${reply.statusText})`;
      throw new Error(text ? `${head}: ${text}` : head);
    }
    // The reply's content is not needed; reading it lets the connection go back to the pool.
    await reply.text();
  } catch (error) {
    if (signal.aborted) throw cancelledError();
    if (timedOut) throw new Error("Local AI warmup timed out after 30 seconds", { cause: error });
    throw error;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", onAbort);
  }
}
