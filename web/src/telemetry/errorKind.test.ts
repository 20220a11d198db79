import { describe, expect, it } from "vitest";
import { classifyTelemetryError } from "./errorKind";

describe("classifyTelemetryError", () => {
  it.each([
    [new Error("Request timed out after 401 attempts"), "timeout"],
    ["Polishing timeout", "timeout"],
    [new Error("Request was aborted."), "timeout"],
    [new Error("401 Incorrect API key provided"), "auth"],
    [new Error("403 Forbidden"), "auth"],
    [new Error("Connection error."), "network"],
    ["Failed to fetch", "network"],
    [new Error("Provider with id p not found"), "configuration"],
    [new Error("No local model selected"), "configuration"],
    [new Error("No content in AI response"), "input"],
    [new Error("500 Internal server error"), "unknown"],
    [{ message: "timeout" }, "unknown"],
    [undefined, "unknown"],
  ])("of %j is %s", (error, kind) => {
    expect(classifyTelemetryError(error)).toBe(kind);
  });
});
