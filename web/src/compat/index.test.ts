import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage } from "../data/testing/page";

let fake: FakeNative;
let api: import("./index").ElectronAPI;

beforeAll(async () => {
  fake = new FakeNative();
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  await (await loadPage()).initDatabase();
  const { installCompatibilityLayer } = await import("./index");
  installCompatibilityLayer();
  api = window.electronAPI;
  expect(installCompatibilityLayer()).toBe(api);
});
afterAll(() => fake.dispose());

const lastCall = () => fake.calls.at(-1);

describe("dialogs", () => {
  it.each([
    [null, []],
    ["/music/a.mp3", ["/music/a.mp3"]],
    [
      ["/music/a.mp3", "/music/b.wav"],
      ["/music/a.mp3", "/music/b.wav"],
    ],
  ])("selectAudioFiles answered %j gives %j", async (answer, expected) => {
    fake.commands.set("plugin:dialog|open", () => answer);
    expect(await api.files.selectAudioFiles()).toEqual(expected);
    expect(lastCall()?.args).toEqual({
      options: {
        title: "Import Audio",
        filters: [
          { name: "Audio Files", extensions: ["wav", "mp3", "m4a", "aac", "ogg", "flac", "webm"] },
        ],
        multiple: true,
        directory: false,
      },
    });
  });

  it("selectFile asks for one file, titled Select File unless given a title", async () => {
    fake.commands.set("plugin:dialog|open", () => "/x/model.bin");
    expect(await api.files.selectFile({ title: "" })).toBe("/x/model.bin");
    expect(lastCall()?.args).toEqual({
      options: { title: "Select File", multiple: false, directory: false },
    });
    const filters = [{ name: "Models", extensions: ["bin"] }];
    fake.commands.set("plugin:dialog|open", () => null);
    expect(await api.files.selectFile({ title: "Pick", filters })).toBeNull();
    expect(lastCall()?.args).toEqual({
      options: { title: "Pick", filters, multiple: false, directory: false },
    });
  });
});

describe("recordings", () => {
  it("saves WAV samples as bytes, and refuses what cannot be encoded", async () => {
    fake.commands.set("files_save_temp_audio", () => "/tmp/marglets-recording-1.wav");
    expect(await api.files.saveAudioWav(new Float32Array([1, -1]), 16000)).toBe(
      "/tmp/marglets-recording-1.wav",
    );
    const { bytes, extension } = lastCall()!.args as { bytes: Uint8Array; extension: string };
    expect(extension).toBe("wav");
    // Bytes go to the bridge as a typed array, never as an array of numbers.
    expect(Array.isArray(bytes)).toBe(false);
    const sent = Uint8Array.from(Object.values(bytes));
    expect(sent).toHaveLength(48);
    expect(Array.from(sent.slice(44))).toEqual([0xff, 0x7f, 0x00, 0x80]);
    await expect(api.files.saveAudioWav([0], 0)).rejects.toThrow("Invalid sample rate: 0");

    await api.files.saveAudio(new Uint8Array([9, 8, 7]).buffer);
    const webm = lastCall()!.args as { bytes: Uint8Array; extension: string };
    expect(webm.extension).toBe("webm");
    expect(Array.isArray(webm.bytes)).toBe(false);
    expect(Object.values(webm.bytes)).toEqual([9, 8, 7]);
  });
});

describe("app, telemetry and permissions", () => {
  it("hands the theme to the window, with null for system", async () => {
    fake.commands.set("plugin:window|set_theme", () => null);
    await api.app.setNativeTheme("system");
    expect(lastCall()).toEqual({ cmd: "plugin:window|set_theme", args: { theme: null } });
    await api.app.setNativeTheme("dark");
    expect(lastCall()?.args).toEqual({ theme: "dark" });
  });

  it("reads the telemetry answer, null until there is one", async () => {
    expect(await api.telemetry.getPreference()).toBeNull();
    const db = fake.open();
    db.prepare("INSERT INTO settings (key, value) VALUES ('telemetry_enabled', 'false')").run();
    db.close();
    expect(await api.telemetry.getPreference()).toBe(false);
  });

  it("opens the microphone privacy pane through the opener", async () => {
    fake.commands.set("plugin:opener|open_url", () => null);
    await api.permissions.openMicrophoneSettings();
    expect(lastCall()?.args).toEqual({
      url: "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
    });
  });
});
