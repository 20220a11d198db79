import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage } from "../data/testing/page";

const MASK = "\u2022".repeat(8);

let fake: FakeNative;
let diagnostics: typeof import("./diagnostics");
let settings: typeof import("../settings");

beforeEach(async () => {
  fake = new FakeNative().sealSecrets();
  fake.commands.set("models_has_any_whisper", () => true);
  fake.commands.set("plugin:app|version", () => "1.27.1");
  fake.commands.set("plugin:os|platform", () => "linux");
  fake.commands.set("plugin:os|arch", () => "x86_64");
  fake.commands.set("system_get_free_memory_gb", () => 7.96);
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  await (await loadPage()).initDatabase();
  settings = await import("../settings");
  diagnostics = await import("./diagnostics");
});
afterEach(() => fake.dispose());

async function storeProviders() {
  const { SettingsService, SETTINGS_KEYS } = settings;
  await SettingsService.set(SETTINGS_KEYS.AI_PROVIDERS, [
    { id: "local", name: "Marglets Local AI", type: "local_llama", baseURL: "", apiKey: "" },
    { id: "or", name: "OpenRouter", type: "openrouter", baseURL: "", apiKey: "sk-or-v1-secret" },
    {
      id: "proxy",
      name: "Work proxy",
      type: "openai_compat",
      baseURL: "https://alice:hunter2@llm.example.com/v1?api_key=sk-in-query#frag",
      apiKey: "",
    },
    {
      id: "ollama",
      name: "Ollama",
      type: "ollama",
      baseURL: "http://localhost:11434/v1",
      apiKey: "",
    },
  ]);
  await SettingsService.set(SETTINGS_KEYS.AUDIO_PROVIDERS, [
    { id: "whisper-local", name: "Local Whisper", type: "whisper_local", threads: 4 },
    {
      id: "groq",
      name: "Groq",
      type: "openai_api",
      baseURL: "https://api.groq.com/openai/v1",
      apiKey: "gsk_secret",
    },
  ]);
  await SettingsService.set(SETTINGS_KEYS.AUDIO_MODELS, [
    {
      id: "m1",
      name: "Base",
      providerId: "whisper-local",
      modelId: "ggml-base.bin",
      language: "auto",
    },
    {
      id: "m2",
      name: "Turbo",
      providerId: "groq",
      modelId: "whisper-large-v3-turbo",
      language: "auto",
    },
    { id: "m3", name: "Other", providerId: "groq", modelId: "distil-whisper", language: "en" },
  ]);
}

const SECRETS = ["sk-or-v1-secret", "gsk_secret", "hunter2", "alice", "sk-in-query", "frag"];

describe("the diagnostics report", () => {
  it("lists the cloud providers with masked keys and clean base URLs", async () => {
    await storeProviders();
    const report = await diagnostics.getDiagnosticsMarkdown();
    expect(report).toBe(
      [
        "## Marglets Diagnostics",
        "",
        "- App version: v1.27.1",
        "- Shell: WebKitGTK",
        "- Platform: linux/x86_64",
        "- Free RAM: 8.0 GB",
        "- Whisper model present: yes",
        "- Last update check: idle",
        "- Update latest version: unknown",
        "- Update message: unknown",
        "",
        "### Cloud providers",
        `- OpenRouter (type=openrouter, apiKey=${MASK})`,
        "- Work proxy (type=openai_compat, baseURL=https://llm.example.com/v1, apiKey=not set)",
        `- Groq (type=openai_api, baseURL=https://api.groq.com/openai/v1, model=whisper-large-v3-turbo, apiKey=${MASK})`,
      ].join("\n"),
    );
    for (const secret of SECRETS) expect(report).not.toContain(secret);
  });

  it("says none without a cloud provider; the mail body has CRLF line ends", async () => {
    fake.commands.set("models_has_any_whisper", () => false);
    fake.commands.set("system_get_free_memory_gb", () => 12.04);
    expect(await diagnostics.getDiagnosticsMarkdown()).toContain(
      "- Free RAM: 12.0 GB\n- Whisper model present: no\n",
    );
    expect(
      (await diagnostics.getDiagnosticsMarkdown()).endsWith("### Cloud providers\n- none"),
    ).toBe(true);

    const url = await diagnostics.getBugReportMailto();
    const [address, query] = url.split("?");
    expect(address).toBe("mailto:support@marglets.app");
    const [subject, body] = query!
      .split("&")
      .map((part) => decodeURIComponent(part.split("=")[1]!));
    expect(subject).toBe("Marglets Feedback (v1.27.1)");
    expect(body).toBe(
      [
        "Share your feedback:",
        "",
        "[Please write here]",
        "",
        "",
        "Marglets Diagnostics",
        "---------------------",
        "App version: v1.27.1",
        "Shell: WebKitGTK",
        "Platform: linux/x86_64",
        "Free RAM: 12.0 GB",
        "Whisper model present: no",
        "Last update check: idle",
        "Update latest version: unknown",
        "Update message: unknown",
        "",
        "Cloud providers",
        "---------------",
        "none",
      ].join("\r\n"),
    );
    expect(url).toContain("%0D%0A");
    expect(await diagnostics.getBugReportMailto(false)).toBe(
      "mailto:support@marglets.app?subject=Marglets%20Feedback%20(v1.27.1)",
    );
  });

  it("the mail body names the providers as the report does, and carries no key", async () => {
    await storeProviders();
    const body = decodeURIComponent((await diagnostics.getBugReportMailto()).split("&body=")[1]!);
    expect(body.split("\r\n").slice(-3)).toEqual([
      `OpenRouter (type=openrouter, apiKey=${MASK})`,
      "Work proxy (type=openai_compat, baseURL=https://llm.example.com/v1, apiKey=not set)",
      `Groq (type=openai_api, baseURL=https://api.groq.com/openai/v1, model=whisper-large-v3-turbo, apiKey=${MASK})`,
    ]);
    for (const secret of SECRETS) expect(body).not.toContain(secret);
  });

  it("fails as a whole when one step fails", async () => {
    fake.commands.set("system_get_free_memory_gb", () => {
      throw "memory statistics unavailable";
    });
    await expect(diagnostics.getDiagnosticsMarkdown()).rejects.toBe(
      "memory statistics unavailable",
    );
  });

  it("prints base URLs without user, password, query or fragment", () => {
    const cases = [
      ["https://api.example.com/v1", "https://api.example.com/v1"],
      ["https://user:pass@api.example.com/v1?key=1#x", "https://api.example.com/v1"],
      ["https://token@api.example.com", "https://api.example.com"],
      ["api.example.com/v1?key=1", "api.example.com/v1"],
      ["https://api.example.com/v1/a@b", "https://api.example.com/v1/a@b"],
    ];
    for (const [raw, shown] of cases) expect(diagnostics.displayBaseUrl(raw!)).toBe(shown);
  });
});

describe("the feedback mail", () => {
  it("opens the mail with the report in its body", async () => {
    const openUrl = vi.fn(async () => {});
    const writeClipboardText = vi.fn(async () => {});
    const url = await diagnostics.sendFeedbackMail({ openUrl, writeClipboardText });
    expect(url).toMatch(/^mailto:support@marglets\.app\?subject=.*&body=Share%20your%20feedback/);
    expect(openUrl.mock.calls).toEqual([[url]]);
    expect(writeClipboardText).not.toHaveBeenCalled();
  });

  it("puts the report on the clipboard and opens the short mail when the long one fails", async () => {
    const openUrl = vi.fn(async (url: string) => {
      if (url.includes("&body=")) throw new Error("too long for the mail program");
    });
    const writeClipboardText = vi.fn(async (_text: string) => {});
    const url = await diagnostics.sendFeedbackMail({ openUrl, writeClipboardText });
    expect(url).toBe("mailto:support@marglets.app?subject=Marglets%20Feedback%20(v1.27.1)");
    expect(openUrl).toHaveBeenLastCalledWith(url);
    expect(writeClipboardText.mock.calls[0]?.[0]).toMatch(/^## Marglets Diagnostics\n/);
  });

  it("rejects when the fallback fails too, and without its two dependencies", async () => {
    const openUrl = vi.fn(async () => {
      throw new Error("no mail program");
    });
    await expect(
      diagnostics.sendFeedbackMail({ openUrl, writeClipboardText: async () => {} }),
    ).rejects.toThrow("no mail program");
    await expect(diagnostics.sendFeedbackMail({ openUrl })).rejects.toThrow(
      "writeClipboardText dependency not configured",
    );
    await expect(
      diagnostics.sendFeedbackMail({ writeClipboardText: async () => {} }),
    ).rejects.toThrow("openUrl dependency not configured");
  });
});
