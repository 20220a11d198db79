import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BRIDGE_UNAVAILABLE,
  CommandError,
  invoke as typedInvoke,
  isBridgeAvailable,
  listen,
  mediaUrl,
  type BridgeEvent,
  type InvokeArgs,
} from "./index";

// The transport under the command table: any name and any arguments reach native unchanged.
const invoke = typedInvoke as unknown as (cmd: string, args?: InvokeArgs) => Promise<unknown>;

type Callback = (e: MargletsIpcEvent) => void;

/** A stand-in for what the native shell injects; listeners are kept so tests can emit. */
function fakeIpc(media: MargletsMediaServer | null = null) {
  const listeners = new Map<string, Set<Callback>>();
  // A plain function, not vi.fn: a mock attaches its own handlers to returned promises,
  // which would hide an unhandled rejection from the runner.
  const native = { unlistenCalls: 0, unlisten: (): Promise<void> => Promise.resolve() };
  const nativeUnlisten = () => {
    native.unlistenCalls++;
    return native.unlisten();
  };
  const ipc = {
    media,
    invoke: vi.fn<MargletsIpc["invoke"]>(() => Promise.resolve(undefined)),
    listen: vi.fn<MargletsIpc["listen"]>((event, cb) => {
      const set = listeners.get(event) ?? new Set<Callback>();
      set.add(cb);
      listeners.set(event, set);
      return Promise.resolve(nativeUnlisten);
    }),
  } satisfies MargletsIpc;
  let nextId = 1;
  const emit = (event: string, payload: unknown) => {
    const id = nextId++;
    for (const cb of listeners.get(event) ?? []) cb({ event, id, payload });
  };
  window.__MARGLETS_IPC__ = ipc;
  return { ipc, emit, native };
}

beforeEach(() => {
  delete window.__MARGLETS_IPC__;
});

afterEach(() => {
  delete window.__MARGLETS_IPC__;
});

describe("mediaUrl", () => {
  const media = { origin: "http://127.0.0.1:41234", token: "abc" };

  it.each([
    ["marglets-audio://audio/rec/1.ogg", "http://127.0.0.1:41234/abc/rec/1.ogg"],
    [
      "marglets-audio://audio/a%20b.wav?t=3&x=y#frag",
      "http://127.0.0.1:41234/abc/a%20b.wav?t=3&x=y#frag",
    ],
    ["marglets-audio://audio/", "http://127.0.0.1:41234/abc/"],
    ["MARGLETS-AUDIO://AUDIO/Rec.ogg", "http://127.0.0.1:41234/abc/Rec.ogg"],
    // Not the audio host or not a full prefix: left alone.
    ["marglets-audio://audio", "marglets-audio://audio"],
    ["marglets-audio://other/x.ogg", "marglets-audio://other/x.ogg"],
    ["marglets-audio://audiox/x.ogg", "marglets-audio://audiox/x.ogg"],
    [
      "https://example.test/marglets-audio://audio/x",
      "https://example.test/marglets-audio://audio/x",
    ],
    ["/assets/icon.svg", "/assets/icon.svg"],
    ["data:audio/wav;base64,AAAA", "data:audio/wav;base64,AAAA"],
    ["", ""],
  ])("maps %j to %j", (input, expected) => {
    fakeIpc(media);
    expect(mediaUrl(input)).toBe(expected);
  });

  it("does not double the slash when the origin ends with one", () => {
    fakeIpc({ origin: "http://127.0.0.1:41234/", token: "t" });
    expect(mediaUrl("marglets-audio://audio/x.ogg")).toBe("http://127.0.0.1:41234/t/x.ogg");
  });

  it("returns every url unchanged without a media server or without a bridge", () => {
    fakeIpc(null);
    expect(mediaUrl("marglets-audio://audio/x.ogg")).toBe("marglets-audio://audio/x.ogg");
    delete window.__MARGLETS_IPC__;
    expect(mediaUrl("marglets-audio://audio/x.ogg")).toBe("marglets-audio://audio/x.ogg");
  });

  it("follows a media server that changes after import", () => {
    const { ipc } = fakeIpc(media);
    expect(mediaUrl("marglets-audio://audio/x")).toBe("http://127.0.0.1:41234/abc/x");
    ipc.media = { origin: "http://127.0.0.1:5000", token: "new" };
    expect(mediaUrl("marglets-audio://audio/x")).toBe("http://127.0.0.1:5000/new/x");
  });
});

describe("invoke", () => {
  it("forwards the command and the very same argument object, and resolves with native's answer", async () => {
    const { ipc } = fakeIpc();
    ipc.invoke.mockResolvedValue({ ok: 1 });
    const bytes = new Uint8Array([1, 2, 3]);
    const buffer = new ArrayBuffer(4);
    const record = { id: 7, name: "n" };

    await expect(invoke("save", record)).resolves.toEqual({ ok: 1 });
    await invoke("upload", bytes);
    await invoke("upload", buffer);
    await invoke("ping");

    expect(ipc.invoke.mock.calls[0]![1]).toBe(record);
    expect(ipc.invoke.mock.calls[1]![1]).toBe(bytes);
    expect(ipc.invoke.mock.calls[2]![1]).toBe(buffer);
    // No undefined placeholder: native may count its arguments.
    expect(ipc.invoke.mock.calls[3]).toEqual(["ping"]);
  });

  it.each([
    ["a plain string", "note not found"],
    ["an object", { code: 5, message: "boom" }],
    ["an Error", new Error("transport")],
    ["undefined", undefined],
  ])("passes a rejection with %s through unchanged", async (_label, reason) => {
    const { ipc } = fakeIpc();
    ipc.invoke.mockReturnValue(Promise.reject(reason));
    const settled = await invoke("x").then(
      () => ({ ok: true as const }),
      (err: unknown) => ({ ok: false as const, err }),
    );
    expect(settled.ok).toBe(false);
    if (!settled.ok) expect(settled.err).toBe(reason);
  });

  it("turns a failure with a kind into a CommandError that keeps native's text", async () => {
    const { ipc } = fakeIpc();
    ipc.invoke.mockReturnValue(
      Promise.reject({ message: "Download cancelled", kind: "download_cancelled" }),
    );
    const error: unknown = await invoke("models_download").catch((err: unknown) => err);
    expect(error).toBeInstanceOf(CommandError);
    expect(error).toMatchObject({ kind: "download_cancelled", message: "Download cancelled" });
  });

  it("turns a synchronous throw from native into a rejection", async () => {
    const { ipc } = fakeIpc();
    ipc.invoke.mockImplementation(() => {
      throw "bad args";
    });
    await expect(invoke("x")).rejects.toBe("bad args");
  });
});

describe("without the native bridge", () => {
  it("reports it missing and rejects invoke and listen with the fixed message", async () => {
    expect(isBridgeAvailable()).toBe(false);
    await expect(invoke("anything", { a: 1 })).rejects.toBe(BRIDGE_UNAVAILABLE);
    await expect(listen("tick", () => {})).rejects.toBe(BRIDGE_UNAVAILABLE);
    expect(BRIDGE_UNAVAILABLE).toBe("Marglets bridge is not available");
  });

  it("treats a global without an invoke function as missing", async () => {
    window.__MARGLETS_IPC__ = { media: null } as unknown as MargletsIpc;
    expect(isBridgeAvailable()).toBe(false);
    await expect(invoke("x")).rejects.toBe(BRIDGE_UNAVAILABLE);
  });

  it("becomes available once the global appears", () => {
    expect(isBridgeAvailable()).toBe(false);
    fakeIpc();
    expect(isBridgeAvailable()).toBe(true);
  });
});

describe("listen", () => {
  it("delivers events for its name only, until unlistened", async () => {
    const { ipc, emit, native } = fakeIpc();
    const seen: BridgeEvent<{ n: number }>[] = [];
    const unlisten = await listen<{ n: number }>("tick", (e) => seen.push(e));

    expect(ipc.listen).toHaveBeenCalledWith("tick", expect.any(Function));
    emit("tick", { n: 1 });
    emit("other", { n: 99 });
    emit("tick", { n: 2 });
    expect(seen).toEqual([
      { event: "tick", id: 1, payload: { n: 1 } },
      { event: "tick", id: 3, payload: { n: 2 } },
    ]);

    unlisten();
    expect(native.unlistenCalls).toBe(1);
    // Native removal is async; an event already on its way must not arrive afterwards.
    emit("tick", { n: 3 });
    expect(seen).toHaveLength(2);
  });

  it("calls native unlisten once however often it is called (React strict effects)", async () => {
    const { native } = fakeIpc();
    const unlisten = await listen("tick", () => {});
    unlisten();
    unlisten();
    expect(native.unlistenCalls).toBe(1);
  });

  it.each([
    ["rejects", () => Promise.reject("already gone")],
    [
      "throws",
      () => {
        throw new Error("already gone");
      },
    ],
  ])("swallows a native unlisten that %s", async (_label, impl) => {
    const { native } = fakeIpc();
    native.unlisten = impl;
    const unlisten = await listen("tick", () => {});
    expect(() => unlisten()).not.toThrow();
    // Give a stray rejection the chance to surface as unhandled, which fails the run.
    await new Promise((r) => setTimeout(r, 0));
    expect(native.unlistenCalls).toBe(1);
  });

  it("rejects with native's reason when subscribing fails", async () => {
    const { ipc } = fakeIpc();
    ipc.listen.mockReturnValue(Promise.reject("unknown event"));
    await expect(listen("nope", () => {})).rejects.toBe("unknown event");
  });
});

describe("window.__MARGLETS__", () => {
  it("exposes the same functions the module exports", () => {
    expect(window.__MARGLETS__).toEqual({ invoke, listen, mediaUrl });
    expect(window.__MARGLETS__?.invoke).toBe(invoke);
  });
});
