import { describe, expect, it, vi } from "vitest";
import { installFakeShell, settle } from "../compat/testing/nativeEvents";
import { LocalLlmClient, type LocalLlmStatus } from "./client";

const EVENT = "local-llm:status-changed";
const MODEL = "gemma-4-E4B-it-Q4_K_M.gguf";

const status = (patch: Partial<LocalLlmStatus>): LocalLlmStatus => ({
  status: "idle",
  url: null,
  modelFile: null,
  error: null,
  ...patch,
});

describe("localLlmClient", () => {
  it("listens once, keeps the last status and tells every listener", async () => {
    const { events } = installFakeShell({ local_llm_status: () => status({}) });
    const client = new LocalLlmClient();
    const listener = vi.fn();
    const remove = client.onStatusChanged(listener);
    client.onStatusChanged(vi.fn());
    await client.refreshStatus();
    expect(events.listenCalls).toEqual([EVENT]);

    const running = status({
      status: "running",
      url: "http://127.0.0.1:11435/v1",
      modelFile: MODEL,
    });
    events.emit(EVENT, running);
    expect(listener).toHaveBeenCalledWith(running);
    expect(client.getStatus()).toEqual(running);
    // A copy: the caller cannot change the client's state.
    client.getStatus().status = "error";
    expect(client.getStatus().status).toBe("running");

    remove();
    events.emit(EVENT, status({}));
    expect(listener).toHaveBeenCalledTimes(1);
    expect(client.getStatus()).toEqual(status({}));
  });

  it.each([
    [
      "the reply's URL",
      status({ status: "running", url: "http://127.0.0.1:5/v1", modelFile: MODEL }),
      "http://127.0.0.1:5/v1",
    ],
    [
      "the reply's error",
      status({ status: "error", modelFile: MODEL, error: "Local model not found: x" }),
      new Error("Local model not found: x"),
    ],
    ["the fallback text", status({ status: "idle" }), new Error("Local AI server failed to start")],
  ])("start answers %s", async (_, reply, expected) => {
    const { calls } = installFakeShell({ local_llm_ensure_running: () => reply });
    const client = new LocalLlmClient();
    const started = client.start(MODEL);
    if (typeof expected === "string") await expect(started).resolves.toBe(expected);
    else await expect(started).rejects.toEqual(expected);
    expect(calls).toEqual([{ cmd: "local_llm_ensure_running", args: { modelFile: MODEL } }]);
    expect(client.getStatus()).toEqual(reply);
  });

  it("passes command failures through and restarts with no model as null", async () => {
    const { calls } = installFakeShell({
      local_llm_restart: () => Promise.reject("No local LLM model selected"),
      local_llm_stop: () => status({}),
    });
    const client = new LocalLlmClient();
    await expect(client.restart()).rejects.toBe("No local LLM model selected");
    expect(calls[0]).toEqual({ cmd: "local_llm_restart", args: { modelFile: null } });
    await expect(client.stop()).resolves.toEqual(status({}));
  });

  it("still answers commands when the status event cannot be heard, and listens again later", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { events } = installFakeShell({ local_llm_status: () => status({}) });
    events.failWith = "Command plugin:event|listen not allowed by ACL";
    const client = new LocalLlmClient();
    await expect(client.refreshStatus()).resolves.toEqual(status({}));
    expect(warn).toHaveBeenCalledTimes(1);
    events.failWith = undefined;
    await client.refreshStatus();
    await settle();
    expect(events.listenCalls).toHaveLength(2);
    events.emit(EVENT, status({ status: "starting", modelFile: MODEL }));
    expect(client.getStatus().status).toBe("starting");
  });
});
