import { describe, expect, it } from "vitest";
import {
  computeProviderConfigHash,
  effectiveProviderType,
  fnv1aText,
  normalizeProviderBaseURL,
  suggestModelId,
} from "./config";

describe("normalizeProviderBaseURL", () => {
  it.each([
    ["ollama", "http://localhost:11434", "http://localhost:11434/v1"],
    ["ollama", "http://localhost:11434/", "http://localhost:11434/v1"],
    ["ollama", "  http://localhost:11434/v1  ", "http://localhost:11434/v1"],
    ["ollama", "http://localhost:11434/v1/", "http://localhost:11434/v1"],
    ["openai_compat", " https://api.example.test/v1/ ", "https://api.example.test/v1"],
    ["openai_compat", "https://api.example.test/v1//", "https://api.example.test/v1/"],
    ["openrouter", "https://router.example.test/api", "https://router.example.test/api"],
    ["lmstudio", "http://127.0.0.1:1234", "http://127.0.0.1:1234"],
  ])("%s %j gives %j", (providerType, baseURL, expected) => {
    expect(normalizeProviderBaseURL({ providerType, baseURL })).toBe(expected);
  });
});

describe("configuration hash", () => {
  // Expected values computed independently over UTF-16 code units.
  it.each([
    ["abc", "fnv1a-1a47e90b"],
    ["", "fnv1a-811c9dc5"],
    ["foobar", "fnv1a-bf9cf968"],
    // A surrogate pair counts as its two units: neither one code point nor UTF-8 bytes.
    ["openai_compat|https://api.example.test/v1|k😀|m", "fnv1a-464e251a"],
    ["openai_compat|https://x.test/v1|sk-1|模型-😀", "fnv1a-18e4c415"],
    // Below 2^28: seven digits, no leading zero.
    ["openai_compat|http://127.0.0.1:8080/v1|key|m62", "fnv1a-100978d"],
  ])("of %j is %s", (text, expected) => {
    expect(fnv1aText(text)).toBe(expected);
  });

  const hash = (providerType: string, baseURL: string, apiKey: string, modelId: string) =>
    computeProviderConfigHash({ providerType, baseURL, apiKey, modelId });

  it("joins type, normalised URL, trimmed key and trimmed model with bars", () => {
    expect(hash("ollama", " http://localhost:11434/ ", "  ", "")).toBe(
      fnv1aText("ollama|http://localhost:11434/v1||"),
    );
    expect(hash("openai_compat", "https://x.test/v1", " sk-1 ", "\t模型-😀 ")).toBe(
      "fnv1a-18e4c415",
    );
  });

  it("ignores what normalisation and trimming remove, and nothing else", () => {
    const base = hash("ollama", "http://localhost:11434/v1", "secret", "llama3");
    expect(hash("ollama", " http://localhost:11434 ", "  secret ", " llama3\t")).toBe(base);
    expect(hash("ollama", "http://localhost:11434/", "secret", "llama3")).toBe(base);
    for (const changed of [
      hash("openai_compat", "http://localhost:11434/v1", "secret", "llama3"),
      hash("ollama", "http://localhost:11435/v1", "secret", "llama3"),
      hash("ollama", "http://localhost:11434/v1", "Secret", "llama3"),
      hash("ollama", "http://localhost:11434/v1", "secret", "llama3:8b"),
    ]) {
      expect(changed).not.toBe(base);
    }
  });
});

describe("suggestModelId", () => {
  it.each([
    [["mistral-large", "llama-3.1-70b", "claude-3-haiku"], "claude-3-haiku"],
    [["claude-3-opus", "llama-3", "gpt-4o", "gpt-4o-mini-2024"], "gpt-4o-mini-2024"],
    [["gpt-4o-mini-2024", "claude-3-opus"], "gpt-4o-mini-2024"],
    [["Llama-3", "x-llama"], "x-llama"],
    [["GPT-4O-MINI", "mistral"], "GPT-4O-MINI"],
    [["mistral", "qwen"], "mistral"],
    [[], null],
  ])("%j suggests %j", (models, expected) => {
    expect(suggestModelId(models)).toBe(expected);
  });
});

it("serves unknown provider types as openai_compat", () => {
  expect(effectiveProviderType("openai")).toBe("openai_compat");
  expect(effectiveProviderType(undefined)).toBe("openai_compat");
  expect(effectiveProviderType("ollama")).toBe("ollama");
});
