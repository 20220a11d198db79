import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { API_KEY_MASK } from "../settings";
import { useSettingsStore } from "../settings/store";
import { showErrorToast } from "../ui/toasts";
import { installPageLog, LOG_COMMAND } from "./pageLog";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

const invoke = vi.fn<MargletsIpc["invoke"]>(() => Promise.resolve(null));
const shown = vi.fn();
const originalError = console.error;
const target = new EventTarget();

const sentLines = () =>
  invoke.mock.calls.map(([command, args]) => {
    expect(command).toBe(LOG_COMMAND);
    return args as { level: string; message: string };
  });

beforeAll(() => {
  window.__MARGLETS_IPC__ = { invoke, listen: vi.fn(), media: null };
  console.error = shown;
  installPageLog(target as Window);
});

afterAll(() => {
  console.error = originalError;
});

beforeEach(() => {
  invoke.mockClear();
  shown.mockClear();
  toasts.error.mockClear();
  useSettingsStore.setState({
    providers: [
      { id: "p", name: "P", type: "openai_compat", baseURL: "", apiKey: "plain-key-123" },
    ],
    audioProviders: [{ id: "a", name: "A", type: "openai_api", apiKey: API_KEY_MASK }],
  });
});

describe("the page log", () => {
  it("sends console.error on to the log file, still shows it, and masks keys and tokens", () => {
    const failure = new Error("refused plain-key-123");
    console.error("Failed to save the provider:", failure, { status: 401 });
    expect(shown).toHaveBeenCalledWith("Failed to save the provider:", failure, { status: 401 });
    const [line] = sentLines();
    expect(line!.level).toBe("error");
    expect(line!.message).toMatch(
      new RegExp(`^Failed to save the provider: Error: refused ${API_KEY_MASK}\\n`),
    );
    expect(line!.message).toContain('{"status":401}');
    expect(line!.message).not.toContain("plain-key-123");

    console.error("token sk-abcdefgh1234 and api_key=zzz");
    expect(sentLines()[1]!.message).toBe(`token ${API_KEY_MASK} and api_key=${API_KEY_MASK}`);
  });

  it("sends uncaught errors and unhandled rejections", () => {
    target.dispatchEvent(
      new ErrorEvent("error", {
        message: "Uncaught TypeError: x is undefined",
        filename: "marglets://localhost/assets/index.js",
        lineno: 3,
        colno: 14,
      }),
    );
    const rejection = Object.assign(new Event("unhandledrejection"), {
      reason: "Network down for plain-key-123",
    });
    target.dispatchEvent(rejection);
    expect(sentLines().map((line) => line.message)).toEqual([
      "Uncaught error: Uncaught TypeError: x is undefined (marglets://localhost/assets/index.js:3:14)",
      `Unhandled rejection: Network down for ${API_KEY_MASK}`,
    ]);
  });

  it("loses a line the bridge refuses without sending anything about it", async () => {
    invoke.mockImplementationOnce(() => Promise.reject(new Error("not allowed")));
    console.error("first");
    await Promise.resolve();
    await Promise.resolve();
    expect(sentLines().map((line) => line.message)).toEqual(["first"]);
  });

  it("gives the toasts the same redaction", () => {
    showErrorToast("Failed", "bad plain-key-123 and sk-abcdefgh1234 and api_key=zzz");
    expect(toasts.error).toHaveBeenCalledWith("Failed", {
      description: `bad ${API_KEY_MASK} and ${API_KEY_MASK} and api_key=${API_KEY_MASK}`,
      duration: 7000,
    });
  });
});
