import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage } from "../data/testing/page";
import { sanitizeTelemetryProperties } from "./properties";

let fake: FakeNative;
let telemetry: typeof import("./service");
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  fake = new FakeNative();
  fake.commands.set("plugin:analytics|track_event", () => null);
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  await (await loadPage()).initDatabase();
  telemetry = await import("./service");
});
afterEach(() => fake.dispose());

/** Sent events and settings writes, in the order they reached the native side. */
const trail = () =>
  fake.calls.flatMap(({ cmd, args }) => {
    if (cmd === "plugin:analytics|track_event")
      return [`event ${String(args.name)} ${JSON.stringify(args.props)}`];
    const query = String((args.query as string | undefined) ?? "");
    if (/^insert into "settings"/i.test(query)) {
      const values = args.values as unknown[];
      return [`store ${String(values[0])}=${String(values[1])}`];
    }
    return [];
  });

describe("the opt-in", () => {
  it("announces app_started once, and an opt-out before storing it", async () => {
    const service = new telemetry.TelemetryService();
    await service.persistPreference(true, "onboarding");
    await service.persistPreference(false, "settings");
    await service.persistPreference(true, "settings");
    expect(trail()).toEqual([
      "store telemetry_enabled=true",
      'event app_started {"deployment":"self_hosted","default_enabled":1}',
      'event telemetry_disabled {"source":"settings"}',
      "store telemetry_enabled=false",
      "store telemetry_enabled=true",
    ]);
  });

  it("sends nothing while unanswered or off", async () => {
    const service = new telemetry.TelemetryService();
    await service.configureFromSettings();
    expect(service).toMatchObject({ preferenceResolved: false, enabled: false });
    expect(await service.track("update_check_result", { status: "error" })).toBe(false);
    await service.persistPreference(false, "onboarding");
    expect(await service.track("update_check_result", { status: "error" })).toBe(false);

    const later = new telemetry.TelemetryService();
    await later.configureFromSettings();
    expect(later).toMatchObject({ preferenceResolved: true, enabled: false });
    expect(trail()).toEqual(["store telemetry_enabled=false"]);
  });

  it("tries app_started again at the next opt-in when its send failed", async () => {
    fake.commands.set("plugin:analytics|track_event", () => {
      throw new Error("offline");
    });
    const service = new telemetry.TelemetryService();
    await service.persistPreference(true, "onboarding");
    expect(service.appStartedTracked).toBe(false);
    expect(warn).toHaveBeenCalledWith(
      "[telemetry] failed to track event",
      "app_started",
      "offline",
    );
    fake.commands.set("plugin:analytics|track_event", () => null);
    await service.persistPreference(true, "settings");
    expect(service.appStartedTracked).toBe(true);
  });

  it("rejects a failed write and stays unresolved", async () => {
    fake.commands.set("plugin:sql|execute", () => {
      throw new Error("disk full");
    });
    const service = new telemetry.TelemetryService();
    await expect(service.persistPreference(true, "settings")).rejects.toThrow("disk full");
    expect(service).toMatchObject({ preferenceResolved: false, enabled: false });
  });

  it("is stored through the layer, which gives back the value", async () => {
    const { installCompatibilityLayer } = await import("../compat");
    const api = installCompatibilityLayer();
    expect(await api.telemetry.setPreference(false)).toBe(false);
    expect(await api.telemetry.getPreference()).toBe(false);
  });

  it("the layer's track sends a trimmed name, and nothing for a blank one", async () => {
    const { installCompatibilityLayer } = await import("../compat");
    const api = installCompatibilityLayer();
    await api.telemetry.setPreference(true, "onboarding");
    expect(await api.telemetry.track("   ", { a: 1 })).toBe(false);
    expect(await api.telemetry.track("  template_used ", { sectionCount: 3 })).toBe(true);
    expect(trail().filter((line) => line.startsWith("event"))).toEqual([
      'event app_started {"deployment":"self_hosted","default_enabled":1}',
      'event template_used {"section_count":3}',
    ]);
  });
});

it.each([
  [{ providerType: "local" }, { provider_type: "local" }],
  [{ "  Foo-Bar ": 2 }, { foo_bar: 2 }],
  [{ "%%": "x", "": "y", ok: true, n: Infinity, z: null }, {}],
  [{ text: "a".repeat(200) }, { text: "a".repeat(120) }],
  [{ blank: "   ", segmentCount: 3 }, { segment_count: 3 }],
  [{ fooBar: "first", foo_bar: "second" }, { foo_bar: "second" }],
  [{ ["k".repeat(70)]: 1 }, { ["k".repeat(64)]: 1 }],
])("sanitises %j to %j", (props, expected) => {
  expect(sanitizeTelemetryProperties(props)).toEqual(expected);
});
