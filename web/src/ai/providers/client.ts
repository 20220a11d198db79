// API clients for providers: one new client per request, nothing cached.
import type OpenAI from "openai";
import { nativeFetch } from "../../http";
import { localLlmClient } from "../../local-llm";
import { isMaskedApiKey, type AiProvider } from "../../settings";
import { OPENROUTER_HEADERS, effectiveProviderType, normalizeProviderBaseURL } from "./config";
import type { ConnectionTestInput } from "./types";

/** The WHATWG fetch the clients send through. */
export type ProviderTransport = (
  input: string | URL | Request,
  init?: RequestInit,
) => Promise<Response>;

// The shell's HTTP plugin; tests outside the shell put another fetch in its place.
let transport: ProviderTransport = nativeFetch;

/** Replaces the transport of every client built afterwards; no argument restores the native one. */
export function setProviderTransport(next?: ProviderTransport): void {
  transport = next ?? nativeFetch;
}

export const NO_LOCAL_MODEL = "No local model selected";
export const API_KEY_REQUIRED = "API key is required.";

/** The key to send: trimmed; the mask is never a key (it means "the stored key", which is not here). */
export function usableApiKey(apiKey: string | null | undefined): string {
  const key = (apiKey ?? "").trim();
  return isMaskedApiKey(key) ? "" : key;
}

// The API client is loaded with the first request, not with the page.
let sdk: Promise<typeof import("openai")> | undefined;

async function buildClient(
  baseURL: string | undefined,
  apiKey: string,
  headers?: Record<string, string>,
  send: ProviderTransport = transport,
): Promise<OpenAI> {
  sdk ??= import("openai").catch((error: unknown) => {
    sdk = undefined;
    throw error;
  });
  const { default: OpenAIClient } = await sdk;
  return new OpenAIClient({
    baseURL,
    apiKey,
    // Nothing may come from the environment of a test run: these would add headers.
    organization: null,
    project: null,
    defaultHeaders: headers,
    fetch: (input, init) => send(input, init),
    // The page is the application; the key never leaves the user's machine except to the provider.
    dangerouslyAllowBrowser: true,
  });
}

/** A client for a remote (or Ollama) configuration: normalised base URL, trimmed key. */
export async function createRemoteClient(
  input: Pick<ConnectionTestInput, "providerType" | "baseURL" | "apiKey">,
): Promise<OpenAI> {
  const type = effectiveProviderType(input.providerType);
  let key = usableApiKey(input.apiKey);
  if (key === "") {
    if (type !== "ollama") throw new Error(API_KEY_REQUIRED);
    key = "ollama";
  }
  const baseURL = normalizeProviderBaseURL({ providerType: type, baseURL: input.baseURL });
  return buildClient(baseURL, key, type === "openrouter" ? { ...OPENROUTER_HEADERS } : undefined);
}

/**
 * A client of the local server last heard running `modelFile` at `known`, whose requests do not
 * wait for the start asked for meanwhile (`started`). A request the server cannot take (it died, or
 * was restarted elsewhere) waits for that start and goes once more to the address it answers.
 */
function clientOfRunningServer(known: string, started: Promise<string>): Promise<OpenAI> {
  const send = transport;
  return buildClient(known, "local", undefined, async (input, init) => {
    try {
      return await send(input, init);
    } catch (error) {
      // Only a request that reached no server: an abort or an answer is the caller's.
      if (!(error instanceof TypeError) || init?.signal?.aborted) throw error;
      const url = await started;
      const address = typeof input === "string" ? input : input instanceof URL ? input.href : null;
      if (url === known || address === null || !address.startsWith(known)) throw error;
      return send(url + address.slice(known.length), init);
    }
  });
}

/**
 * The client for one request to `provider`. For the local type this asks for the local server to
 * run the provider's model file, so a request after a stop or a crash starts it again; while the
 * server is known to run that file, the request goes out beside the question rather than after it.
 */
export async function createProviderClient(
  provider: Pick<AiProvider, "baseURL" | "apiKey" | "modelFile"> & { type: string },
): Promise<OpenAI> {
  if (provider.type === "local_llama") {
    if (!provider.modelFile) throw new Error(NO_LOCAL_MODEL);
    const known = localLlmClient.runningUrl(provider.modelFile);
    const started = localLlmClient.start(provider.modelFile);
    if (known === null) return buildClient(await started, "local");
    started.catch(() => {
      // Met by a request the server could not take; a request it answered needs nothing more.
    });
    return clientOfRunningServer(known, started);
  }
  return createRemoteClient({
    providerType: provider.type,
    baseURL: provider.baseURL ?? "",
    apiKey: provider.apiKey ?? "",
  });
}

/** A client of an OpenAI-compatible service as configured, for requests other than chat (audio). */
export function createApiClient(baseURL: string | undefined, apiKey: string): Promise<OpenAI> {
  // No address means the service's own default.
  return buildClient(baseURL?.trim() || undefined, apiKey);
}
