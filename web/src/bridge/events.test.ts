import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, settle, type NativeEvents } from "../compat/testing/nativeEvents";

const NEW_ENTRY = "menu:new-entry";

let events: NativeEvents;
let bridge: typeof import("./events");
let menu: import("../compat/menu").MenuApi;

beforeEach(async () => {
  vi.resetModules();
  ({ events } = installFakeShell());
  bridge = await import("./events");
  menu = (await import("../compat/menu")).createMenuApi();
});

describe("event bridge", () => {
  it("registers a callback once per event, so it can always be removed again", async () => {
    const onNew = vi.fn();
    menu.onNewEntry(onNew);
    menu.onNewEntry(onNew);
    await settle();
    expect(events.listenCalls).toEqual([NEW_ENTRY]);
    expect(events.count(NEW_ENTRY)).toBe(1);

    events.emit(NEW_ENTRY, null);
    expect(onNew).toHaveBeenCalledTimes(1);
    expect(onNew).toHaveBeenCalledWith({ channel: NEW_ENTRY }, null);

    menu.offNewEntry(onNew);
    await settle();
    expect(events.count(NEW_ENTRY)).toBe(0);
    events.emit(NEW_ENTRY, null);
    expect(onNew).toHaveBeenCalledTimes(1);

    menu.onNewEntry(onNew);
    await settle();
    events.emit(NEW_ENTRY, null);
    expect(onNew).toHaveBeenCalledTimes(2);
    expect(events.count(NEW_ENTRY)).toBe(1);
  });

  it("removes a listener that the shell confirms only after the removal", async () => {
    const onNew = vi.fn();
    events.hold();
    menu.onNewEntry(onNew);
    menu.offNewEntry(onNew);
    events.release();
    await settle();
    expect(events.listenCalls).toEqual([NEW_ENTRY]);
    expect(events.count(NEW_ENTRY)).toBe(0);
    events.emit(NEW_ENTRY, null);
    expect(onNew).not.toHaveBeenCalled();
  });

  it("gives one callback its own listener on each event, each with its channel", async () => {
    const callback = vi.fn();
    bridge.listenNativeEvent("menu:navigate-inbox", callback);
    bridge.listenNativeEvent("menu:open-settings", callback);
    await settle();
    events.emit("menu:open-settings", { a: 1 });
    expect(callback).toHaveBeenCalledWith({ channel: "menu:open-settings" }, { a: 1 });

    bridge.unlistenNativeEvent("menu:open-settings", callback);
    bridge.unlistenNativeEvent("menu:open-settings", callback);
    bridge.unlistenNativeEvent("menu:focus-search", vi.fn());
    await settle();
    expect(events.count("menu:open-settings")).toBe(0);
    expect(events.count("menu:navigate-inbox")).toBe(1);
  });

  it("lets a callback whose listen failed be registered again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const callback = vi.fn();
    events.failWith = "Command plugin:event|listen not allowed by ACL";
    bridge.listenNativeEvent(NEW_ENTRY, callback);
    await settle();
    expect(warn).toHaveBeenCalledTimes(1);

    events.failWith = undefined;
    bridge.listenNativeEvent(NEW_ENTRY, callback);
    await settle();
    events.emit(NEW_ENTRY, null);
    expect(callback).toHaveBeenCalledTimes(1);
  });
});
