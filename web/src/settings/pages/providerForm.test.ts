import { describe, expect, it } from "vitest";
import { API_KEY_MASK } from "../services/secrets";
import type { AiProviderType } from "../types";
import {
  canSaveProvider,
  canTestProvider,
  initialProviderForm,
  isLocalConnection,
  providerFormFor,
  providerFromForm,
  withBaseURL,
  withProviderType,
  type ProviderForm,
} from "./providerForm";

const GEMMA = "gemma-4-E4B-it-Q4_K_M.gguf";

describe("the provider dialog's Save and Test Connection", () => {
  // type, name, base URL, key, model file -> Save enabled, Test Connection enabled
  const cases: [AiProviderType, string, string, string, string, boolean, boolean][] = [
    ["local_llama", "Local", "", "", GEMMA, true, true],
    ["local_llama", "", "", "", GEMMA, false, true],
    ["local_llama", "   ", "", "", GEMMA, false, true],
    ["local_llama", "Local", "", "", "", false, true],
    ["openai_compat", "Cloud", "https://api.example.com/v1", "sk-test", GEMMA, true, true],
    ["openai_compat", "Cloud", "https://api.example.com/v1", "", GEMMA, false, false],
    ["openai_compat", "Cloud", "https://api.example.com/v1", "  ", GEMMA, false, false],
    ["openai_compat", "Cloud", "", "sk-test", GEMMA, false, false],
    ["openai_compat", "", "https://api.example.com/v1", "sk-test", GEMMA, false, true],
    ["openai_compat", "Cloud", "https://api.example.com/v1", API_KEY_MASK, "", true, true],
    ["openrouter", "Router", "https://openrouter.ai/api/v1", "sk-or", "", true, true],
    ["openrouter", "Router", "https://openrouter.ai/api/v1", "", "", false, false],
    ["ollama", "Ollama", "http://localhost:11434", "", "", true, true],
    ["ollama", "Ollama", "", "", "", false, false],
    ["ollama", "", "http://localhost:11434", "key", "", false, true],
  ];
  it.each(cases)(
    "%s, name %j, URL %j, key %j, file %j: save %s, test %s",
    (type, name, baseURL, apiKey, modelFile, save, test) => {
      const form: ProviderForm = { type, name, baseURL, apiKey, modelFile };
      expect(canSaveProvider(form)).toBe(save);
      expect(canTestProvider(form, false)).toBe(test);
      expect(canTestProvider(form, true)).toBe(false);
    },
  );
});

describe("choosing a type and editing the address", () => {
  it("the local runtime empties the key and names an unnamed provider; Ollama's key is kept", () => {
    const cloud: ProviderForm = {
      name: "",
      type: "openai_compat",
      baseURL: "https://api.example.com/v1",
      apiKey: "sk-typed",
      modelFile: GEMMA,
    };
    expect(withProviderType(cloud, "local_llama")).toEqual({
      ...cloud,
      type: "local_llama",
      name: "Marglets Local AI",
      baseURL: "",
      apiKey: "",
    });
    expect(withProviderType({ ...cloud, name: "Mine" }, "local_llama").name).toBe("Mine");
    expect(withProviderType(cloud, "ollama")).toEqual({
      ...cloud,
      type: "ollama",
      baseURL: "http://localhost:11434",
    });
    expect(withProviderType(initialProviderForm(), "openrouter").baseURL).toBe(
      "https://openrouter.ai/api/v1",
    );
  });

  it("a stored key never follows the form to another address", () => {
    const saved = providerFormFor({
      id: "p",
      name: "Cloud",
      type: "openai_compat",
      baseURL: "https://api.example.com/v1",
      apiKey: API_KEY_MASK,
    });
    expect(withBaseURL(saved, "https://other.example.com/v1").apiKey).toBe("");
    expect(withProviderType(saved, "openrouter").apiKey).toBe("");
    // The same address (the type's default) keeps it; a typed key is the user's for this address.
    expect(
      withProviderType({ ...saved, baseURL: "https://api.openai.com/v1" }, "openai_compat").apiKey,
    ).toBe(API_KEY_MASK);
    expect(withBaseURL({ ...saved, apiKey: "sk-new" }, "https://x.example.com").apiKey).toBe(
      "sk-new",
    );
  });

  it("a saved provider's form and what Save stores", () => {
    const cloud = { id: "p", name: "C", type: "openai_compat" as const, baseURL: "u", apiKey: "k" };
    expect(providerFormFor(cloud).modelFile).toBe(GEMMA);
    expect(
      providerFormFor({ ...cloud, type: "local_llama", modelFile: "gemma-4-E2B-it-Q8_0.gguf" })
        .modelFile,
    ).toBe("gemma-4-E2B-it-Q8_0.gguf");
    // A cloud provider stores no model file, so renaming it keeps its tested models.
    expect(providerFromForm(providerFormFor(cloud))).toEqual({
      name: "C",
      type: "openai_compat",
      baseURL: "u",
      apiKey: "k",
    });
    expect(providerFromForm({ ...providerFormFor(cloud), type: "local_llama" })).toEqual({
      name: "C",
      type: "local_llama",
      baseURL: "",
      apiKey: "",
      modelFile: GEMMA,
    });
  });
});

describe("which connections are local", () => {
  const cases: [AiProviderType, string, boolean][] = [
    ["local_llama", "", true],
    ["local_llama", "https://api.example.com", true],
    ["ollama", "http://localhost:11434", true],
    ["ollama", "http://127.0.0.1", true],
    ["ollama", "https://[::1]:8080/v1", true],
    ["ollama", "http://localhost/v1?x=1", true],
    ["ollama", "http://localhost#frag", true],
    ["ollama", "http://localhost.evil.com", false],
    ["ollama", "http://127.0.0.1.evil.com", false],
    ["ollama", "http://localhost:abc", false],
    ["ollama", "http://192.168.1.5:11434", false],
    ["ollama", "http://user@localhost:11434", false],
    ["ollama", "ftp://localhost", false],
    ["ollama", "", false],
    ["openai_compat", "http://localhost:1234/v1", false],
    ["openrouter", "http://127.0.0.1:8080", false],
  ];
  it.each(cases)("%s at %j: local %s", (type, baseURL, local) => {
    expect(isLocalConnection({ type, baseURL })).toBe(local);
  });
});
