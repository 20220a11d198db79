import { beforeEach, describe, expect, it, vi } from "vitest";
import { API_KEY_MASK } from "../settings";
import { useSettingsStore } from "../settings/store";
import { showErrorToast, showSuccessToast } from "./toasts";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

beforeEach(() => {
  toasts.error.mockClear();
  toasts.success.mockClear();
  useSettingsStore.setState({ providers: [], audioProviders: [] });
});

const description = () =>
  (toasts.error.mock.calls.at(-1)![1] as { description: string }).description;

describe("showErrorToast", () => {
  it.each([
    ["an error's message, untrimmed", new Error("  disk full "), undefined, "  disk full "],
    ["an error with a blank message", new Error("   "), undefined, "Please try again."],
    ["a text", "Network down", undefined, "Network down"],
    ["a blank text", "  ", "Could not transcribe the audio.", "Could not transcribe the audio."],
    ["an object's message", { message: "from an object" }, undefined, "from an object"],
    ["an object whose message is no text", { message: 42 }, undefined, "Please try again."],
    ["nothing", undefined, undefined, "Please try again."],
    ["a number", 500, "Try later.", "Try later."],
  ])("%s", (_case, error, fallbackMessage, shown) => {
    showErrorToast("Title", error, fallbackMessage ? { fallbackMessage } : {});
    expect(description()).toBe(shown);
  });

  it("lasts 7 s, keeps its id, and masks keys and tokens", () => {
    useSettingsStore.setState({
      providers: [
        { id: "p", name: "P", type: "openai_compat", baseURL: "", apiKey: "plain-key-123" },
      ],
      audioProviders: [{ id: "a", name: "A", type: "openai_api", apiKey: API_KEY_MASK }],
    });
    showErrorToast("Failed", "bad plain-key-123 and sk-abcdefgh1234 and api_key=zzz", {
      id: "update-check-error",
    });
    expect(toasts.error).toHaveBeenCalledWith("Failed", {
      description: `bad ${API_KEY_MASK} and ${API_KEY_MASK} and api_key=${API_KEY_MASK}`,
      duration: 7000,
      id: "update-check-error",
    });
  });
});

it("showSuccessToast shows its description unchanged for 4.5 s", () => {
  showSuccessToast("Done", " sk-abcdefgh1234 ");
  expect(toasts.success).toHaveBeenCalledWith("Done", {
    description: " sk-abcdefgh1234 ",
    duration: 4500,
  });
});
