import { describe, expect, it } from "vitest";
import { normalizeProcessingConfig } from "./processing";

describe("normalizeProcessingConfig", () => {
  it.each([
    [null, "clean-up"],
    [undefined, "clean-up"],
    [{}, "clean-up"],
    [{ style_id: "no-such-style" }, "clean-up"],
    [{ style_id: 3 }, "clean-up"],
    ["personal-journal", "clean-up"],
    [{ style_id: "personal-journal" }, "personal-journal"],
    [{ style_id: "professional-memo", extra: 1 }, "professional-memo"],
  ])("%j gives style %s", (config, styleId) => {
    expect(normalizeProcessingConfig(config)).toEqual({ style_id: styleId });
  });
});
