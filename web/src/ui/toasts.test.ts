import { beforeEach, describe, expect, it, vi } from "vitest";
import { reportError } from "./reportError";
import { setErrorRedaction, showErrorToast, showSuccessToast } from "./toasts";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

beforeEach(() => {
  toasts.error.mockClear();
  toasts.success.mockClear();
  setErrorRedaction((text) => text);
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

  it("lasts 7 s, keeps its id, and passes its text through the redaction the app set", () => {
    setErrorRedaction((text) => text.replaceAll("secret", "***"));
    showErrorToast("Failed", "bad secret here", { id: "update-check-error" });
    expect(toasts.error).toHaveBeenCalledWith("Failed", {
      description: "bad *** here",
      duration: 7000,
      id: "update-check-error",
    });
  });
});

describe("reportError", () => {
  it("logs the context with the error, and shows a toast only when given a title", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("disk full");
    reportError("Failed to save the note:", failure);
    expect(logged).toHaveBeenLastCalledWith("Failed to save the note:", failure);
    expect(toasts.error).not.toHaveBeenCalled();

    reportError("Failed to save the provider:", failure, { toast: "Could not save" });
    expect(logged).toHaveBeenLastCalledWith("Failed to save the provider:", failure);
    expect(toasts.error).toHaveBeenCalledWith("Could not save", {
      description: "disk full",
      duration: 7000,
    });
    logged.mockRestore();
  });
});

it("showSuccessToast shows its description unchanged for 4.5 s", () => {
  showSuccessToast("Done", " sk-abcdefgh1234 ");
  expect(toasts.success).toHaveBeenCalledWith("Done", {
    description: " sk-abcdefgh1234 ",
    duration: 4500,
  });
});
