import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

import {
  llamaServerMissing,
  startLlamaServer,
  type RunningLlamaServer,
} from "../ai/providers/testing/llamaServer";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage, type Page } from "../data/testing/page";
import type { Template } from "../data/templateTypes";
import type { Marglet } from "./store";

const ENTRY = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const OTHER = "1c8f6b5f-4d3e-4f2a-9bac-2d3e4f5a6b7c";
const MODEL_FILE = "gemma-4-E4B-it-Q4_K_M.gguf";
const REPLY = "Summary: hello world this is a test.";
const EMPTY_TEXT =
  "Cannot generate marglet: transcript is empty. Please add content to the entry first.";

let fake: FakeNative;
let page: Page;
let marglets: typeof import("./store");
let generation: typeof import("./useMargletGeneration");
let templates: typeof import("../templates/store");
let settingsStore: typeof import("../settings/store");
let errors: ReturnType<typeof vi.spyOn>;
let clipboard: string[];

/** A page load on the database of the fake native side (kept across loads). */
async function loadFrontEnd() {
  page = await loadPage();
  await page.initDatabase();
  (await import("../compat")).installCompatibilityLayer();
  (await import("../ai/providers")).setProviderTransport(globalThis.fetch);
  marglets = await import("./store");
  generation = await import("./useMargletGeneration");
  templates = await import("../templates/store");
  settingsStore = await import("../settings/store");
  settingsStore.useSettingsStore.setState({
    presets: [{ id: "preset", name: "Local", providerId: "local", modelId: MODEL_FILE }],
    activeMargletPresetId: "preset",
  });
}

beforeEach(async () => {
  fake = new FakeNative();
  fake.sealSecrets();
  fake.install();
  clipboard = [];
  fake.commands.set("plugin:clipboard-manager|write_text", ({ text }) => {
    clipboard.push(String(text));
  });
  vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  toasts.error.mockReset();
  toasts.success.mockReset();
  await loadFrontEnd();
  await page.EntriesService.create({ id: ENTRY, title: "E" });
  await page.EntriesService.create({ id: OTHER, title: "O" });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  fake.dispose();
});

const state = () => marglets.useMargletsStore.getState();
const summary = (): Template => page.SYSTEM_TEMPLATES[0]!;
const storedRow = (id: string) => page.MargletsService.getById(id);

async function mount(entryId = ENTRY, transcript = "hello world this is a test") {
  const hook = renderHook(
    ({ entryId, transcript }) => generation.useMargletGeneration(entryId, transcript),
    { initialProps: { entryId, transcript } },
  );
  await waitFor(() => {
    expect(state().isInitialized).toBe(true);
    expect(templates.useTemplatesStore.getState().isInitialized).toBe(true);
  });
  return hook;
}

/** Every state a marglet passes through, each once. */
function recordStates(match: (marglet: Marglet) => boolean) {
  const seen: { status: string; result: string }[] = [];
  const stop = marglets.useMargletsStore.subscribe((current) => {
    const item = current.marglets.find(match);
    if (!item) return;
    const last = seen.at(-1);
    if (last?.status !== item.status || last.result !== item.result) {
      seen.push({ status: item.status, result: item.result });
    }
  });
  return { seen, stop };
}

/** The AI service's flush rule for a piece handed on before the stream ended. */
function flushes(piece: string) {
  const trimmed = piece.trimEnd();
  if (trimmed === "") return false;
  return (
    piece.length >= 32 || piece.endsWith("\n") || (piece.length >= 20 && /[.!?:)]$/.test(trimmed))
  );
}

describe("generating from the real llama-server", () => {
  let server: RunningLlamaServer;

  // Part of every run (scripts/sidecars and scripts/test-models provide both).
  beforeAll(async () => {
    const missing = llamaServerMissing();
    if (missing) throw new Error(missing);
    server = await startLlamaServer();
  }, 90_000);
  afterAll(() => server?.stop());

  beforeEach(async () => {
    fake.commands.set("local_llm_ensure_running", ({ modelFile }) => ({
      status: "running",
      url: server.baseURL,
      modelFile,
      error: null,
    }));
    const { SettingsService } = await import("../settings");
    const values = {
      ai_providers: [
        {
          id: "local",
          name: "Local",
          type: "local_llama",
          baseURL: "",
          apiKey: "",
          modelFile: MODEL_FILE,
        },
      ],
      ai_presets: [{ id: "preset", name: "Local", providerId: "local", modelId: MODEL_FILE }],
      active_marglet_preset_id: "preset",
    };
    for (const [key, value] of Object.entries(values)) await SettingsService.set(key, value);
  });

  it("goes loading, streams the pieces of the flush rule, and is stored done", async () => {
    const { result } = await mount();
    const { seen, stop } = recordStates((m) => m.entryId === ENTRY);
    const callsBefore = fake.calls.length;
    act(() => result.current.selectTemplate(summary(), "preset"));
    await waitFor(() => expect(result.current.activeMarglet).not.toBeNull());
    const id = result.current.activeMarglet!.id;
    expect(result.current.activeMarglet).toMatchObject({
      entryId: ENTRY,
      templateId: "core_summary",
      templateLabel: "Universal Summary",
      templateIcon: "FileText",
      presetId: "preset",
    });
    await waitFor(() => expect(result.current.activeMarglet!.status).toBe("done"), {
      timeout: 90_000,
    });
    stop();
    // The run's reads of the settings go out before the new row's write, never behind it.
    const sql = fake.calls.slice(callsBefore).filter((call) => call.cmd.startsWith("plugin:sql|"));
    const write = sql.findIndex((call) => /^insert into "marglets"/i.test(String(call.args.query)));
    const reads = sql
      .map((call, at) => ({ at, values: JSON.stringify(call.args.values) }))
      .filter(({ values }) => /"ai_(presets|providers)"/.test(values));
    expect(reads.length).toBeGreaterThanOrEqual(2);
    expect(reads.every(({ at }) => at < write)).toBe(true);

    expect(seen[0]).toEqual({ status: "loading", result: "" });
    expect(seen.at(-1)).toEqual({ status: "done", result: REPLY });
    const streamed = seen.filter((s) => s.status === "streaming").map((s) => s.result);
    expect(streamed.length).toBeGreaterThan(1);
    const pieces = streamed.map((text, i) => text.slice(i === 0 ? 0 : streamed[i - 1]!.length));
    expect(pieces.join("")).toBe(REPLY);
    for (const piece of pieces.slice(0, -1)) expect(flushes(piece)).toBe(true);
    expect(await storedRow(id)).toMatchObject({ status: "done", result: REPLY });
    expect(result.current.presetName).toBe("Local");
    expect(errors).not.toHaveBeenCalled();
  }, 150_000);

  it("an empty entry ends in error with the message and the toast, also after a restart", async () => {
    const { result, rerender } = await mount(ENTRY, "");
    act(() => result.current.selectTemplate(summary(), "preset"));
    await waitFor(() => expect(result.current.activeMarglet?.status).toBe("error"));
    const id = result.current.activeMarglet!.id;
    expect(result.current.activeMarglet!.error).toBe(EMPTY_TEXT);
    expect(result.current.presetName).toBeNull();
    expect(toasts.error).toHaveBeenCalledWith("Marglet generation failed", {
      id: "marglet-generation-error",
      description: EMPTY_TEXT,
      duration: 7_000,
    });
    expect(await storedRow(id)).toMatchObject({ status: "error", error: EMPTY_TEXT });

    // With text, a re-run empties the view, loads, and ends done.
    rerender({ entryId: ENTRY, transcript: "hello world this is a test" });
    const { seen, stop } = recordStates((m) => m.id === id);
    act(() => result.current.reRun(id));
    await waitFor(() => expect(result.current.activeMarglet!.status).toBe("done"), {
      timeout: 90_000,
    });
    stop();
    expect(seen[0]).toEqual({ status: "loading", result: "" });
    expect(result.current.activeMarglet!.result).toBe(REPLY);

    // Without text again the re-run fails, keeps its label, and shows "error" after a restart.
    rerender({ entryId: ENTRY, transcript: "   " });
    act(() => result.current.reRun(id));
    await waitFor(() => expect(result.current.activeMarglet!.status).toBe("error"));
    expect(result.current.marglets).toHaveLength(1);
    cleanup();
    await loadFrontEnd();
    await state().init();
    expect(state().marglets).toEqual([
      expect.objectContaining({
        id,
        status: "error",
        error: EMPTY_TEXT,
        templateLabel: "Universal Summary",
      }),
    ]);
  }, 150_000);
});

describe("runs and their faults", () => {
  /** The AI service held by the test: each call waits until the test answers it. */
  function heldGenerations() {
    const runs: {
      onChunk: (piece: string) => void;
      answer: (text: string) => void;
      fail: (error: unknown) => void;
    }[] = [];
    vi.spyOn(window.electronAPI.ai, "generateMarglet").mockImplementation(
      (_request, onChunk) =>
        new Promise<string>((answer, fail) => runs.push({ onChunk: onChunk!, answer, fail })),
    );
    return runs;
  }

  const refuse = (event: "INSERT" | "UPDATE", when: string) =>
    fake.refuseWrites("marglets", event, when);

  const row = (id: string, entryId: string, status: string, createdAt: number) => {
    const db = fake.open();
    db.prepare(
      `INSERT INTO marglets (id, entry_id, template_id, template_label, template_icon, status, result, created_at)
       VALUES (?, ?, 'core_summary', 'Universal Summary', 'FileText', ?, 'old text', ?)`,
    ).run(id, entryId, status, createdAt);
    db.close();
  };

  it("marks rows left loading by an earlier page load as interrupted, never a run of this one", async () => {
    row("00000000-0000-4000-8000-000000000001", ENTRY, "loading", 1_000);
    row("00000000-0000-4000-8000-000000000002", OTHER, "loading", 2_000);
    const runs = heldGenerations();
    const { result } = await mount();
    expect(state().marglets.map((m) => [m.status, m.error])).toEqual([
      ["error", "Generation was interrupted."],
      ["error", "Generation was interrupted."],
    ]);
    expect(await storedRow("00000000-0000-4000-8000-000000000002")).toMatchObject({
      status: "error",
      error: "Generation was interrupted.",
    });

    act(() => result.current.selectTemplate(summary(), "preset"));
    await waitFor(() => expect(runs).toHaveLength(1));
    const id = result.current.activeMarglet!.id;
    act(() => runs[0]!.onChunk("## TL;DR\nSo far"));
    // A load while the run goes on keeps the streamed text and leaves the stored row alone.
    await act(() => state().loadMargletsForEntry(ENTRY));
    expect(result.current.activeMarglet).toMatchObject({
      id,
      status: "streaming",
      result: "## TL;DR\nSo far",
    });
    expect(await storedRow(id)).toMatchObject({ status: "loading" });
    expect(result.current.marglets.map((m) => m.id)).toEqual([
      "00000000-0000-4000-8000-000000000001",
      id,
    ]);

    await act(async () => runs[0]!.answer("## TL;DR\nSo far, done."));
    await waitFor(() => expect(result.current.activeMarglet!.status).toBe("done"));
    await act(() => state().loadMargletsForEntry(ENTRY));
    expect(result.current.activeMarglet!.result).toBe("## TL;DR\nSo far, done.");
  });

  it("a failed final save ends in error, stored where it can be, with the toast", async () => {
    const runs = heldGenerations();
    refuse("UPDATE", "NEW.status = 'done'");
    const { result } = await mount();
    act(() => result.current.selectTemplate(summary(), "preset"));
    await waitFor(() => expect(runs).toHaveLength(1));
    const id = result.current.activeMarglet!.id;
    act(() => runs[0]!.onChunk("Some text that is long enough."));
    await act(async () => runs[0]!.answer("Some text that is long enough."));
    await waitFor(() => expect(result.current.activeMarglet!.status).toBe("error"));
    // The database's failure is a text, not an error object.
    expect(await storedRow(id)).toMatchObject({ status: "error", error: "Unknown error" });
    expect(toasts.error).toHaveBeenCalledWith(
      "Marglet generation failed",
      expect.objectContaining({
        id: "marglet-generation-error",
        description: expect.stringMatching(/disk I\/O error/),
      }),
    );
    expect(errors).toHaveBeenCalledWith("Failed to update marglet result:", expect.anything());

    // When not even the failure can be stored, the view still leaves the running state.
    refuse("UPDATE", "NEW.status = 'error'");
    act(() => result.current.reRun(id));
    await waitFor(() => expect(runs).toHaveLength(2));
    await act(async () => runs[1]!.answer("Again."));
    await waitFor(() => expect(result.current.activeMarglet!.status).toBe("error"));
    expect(toasts.error).toHaveBeenCalledTimes(2);
    expect(await storedRow(id)).toMatchObject({ status: "loading" });
  });

  it("a row that cannot be created leaves no marglet and says why, whatever its request answers", async () => {
    const runs = heldGenerations();
    refuse("INSERT", "1");
    const { result } = await mount();
    act(() => result.current.selectTemplate(summary(), ""));
    await waitFor(() => expect(toasts.error).toHaveBeenCalled());
    expect(toasts.error.mock.calls[0]![0]).toBe("Marglet generation failed");
    expect(toasts.error.mock.calls[0]![1].description).toMatch(/disk I\/O error/);
    expect(result.current.marglets).toEqual([]);
    expect(result.current.activeMarglet).toBeNull();
    // The request went out beside the write; what it sends afterwards goes nowhere.
    await act(async () => {
      runs[0]!.onChunk("Some text that is long enough.");
      runs[0]!.answer("Some text that is long enough.");
    });
    expect(result.current.marglets).toEqual([]);
    expect(await page.MargletsService.getAll()).toEqual([]);
    expect(toasts.error).toHaveBeenCalledTimes(1);
  });

  it("shows a new marglet and its pieces before its row is written, and stores the text only after it", async () => {
    const runs = heldGenerations();
    const create = window.electronAPI.marglets.create;
    let write!: () => void;
    const written = new Promise<void>((resolve) => (write = resolve));
    vi.spyOn(window.electronAPI.marglets, "create").mockImplementation(async (marglet) => {
      await written;
      return create(marglet);
    });
    const { result } = await mount();
    act(() => result.current.selectTemplate(summary(), "preset"));
    expect(result.current.activeMarglet).toMatchObject({ status: "loading", result: "" });
    expect(result.current.generationStartedAt).not.toBeNull();
    await waitFor(() => expect(runs).toHaveLength(1));
    const id = result.current.activeMarglet!.id;

    act(() => runs[0]!.onChunk("First piece. "));
    // A load meanwhile does not find the row yet and keeps the marglet.
    await act(() => state().loadMargletsForEntry(ENTRY));
    expect(result.current.activeMarglet).toMatchObject({ id, status: "streaming" });
    await act(async () => runs[0]!.answer("First piece. Done."));
    expect(result.current.activeMarglet!.status).toBe("streaming");
    expect(await storedRow(id)).toBeNull();

    await act(async () => write());
    await waitFor(() => expect(result.current.activeMarglet!.status).toBe("done"));
    expect(await storedRow(id)).toMatchObject({ status: "done", result: "First piece. Done." });
    expect(errors).not.toHaveBeenCalled();
  });

  it("passes an empty preset on as none, and a re-run uses the stored preset and the current template", async () => {
    const runs = heldGenerations();
    const { result } = await mount();
    const store = templates.useTemplatesStore.getState();
    await act(() =>
      store.addTemplate({
        label: "Mine",
        icon: "Zap",
        isSystem: false,
        context: "Old.",
        sections: [],
      }),
    );
    const mine = templates.useTemplatesStore.getState().templates[0]!;
    act(() => result.current.selectTemplate(mine, ""));
    await waitFor(() => expect(runs).toHaveLength(1));
    const id = result.current.activeMarglet!.id;
    expect(vi.mocked(window.electronAPI.ai.generateMarglet).mock.calls[0]![0]).toEqual({
      template: mine,
      transcript: "hello world this is a test",
    });
    // The active marglet preset names it while it streams.
    act(() => runs[0]!.onChunk("x"));
    expect(result.current.presetName).toBe("Local");
    await act(async () => runs[0]!.fail("plain text thrown"));
    expect(result.current.activeMarglet).toMatchObject({ status: "error", error: "Unknown error" });
    expect(toasts.error).toHaveBeenLastCalledWith("Marglet generation failed", {
      id: "marglet-generation-error",
      description: "plain text thrown",
      duration: 7_000,
    });

    await act(() => store.updateTemplate(mine.id, { context: "New." }));
    act(() => result.current.reRun(id));
    await waitFor(() => expect(runs).toHaveLength(2));
    expect(vi.mocked(window.electronAPI.ai.generateMarglet).mock.calls[1]![0]).toEqual({
      template: expect.objectContaining({ id: mine.id, context: "New." }),
      transcript: "hello world this is a test",
    });
    expect(result.current.activeMarglet).toMatchObject({
      templateLabel: "Mine",
      templateIcon: "Zap",
    });
    await act(async () => runs[1]!.fail(new Error("")));
    expect(toasts.error).toHaveBeenLastCalledWith("Marglet generation failed", {
      id: "marglet-generation-error",
      description: "Could not regenerate the marglet.",
      duration: 7_000,
    });

    // A marglet whose template is gone is not run again.
    await act(() => templates.useTemplatesStore.getState().deleteTemplate(mine.id));
    act(() => result.current.reRun(id));
    expect(runs).toHaveLength(2);
  });

  it("draws the tabs and toolbar again for a stream's first piece and its end, not for each piece", async () => {
    const runs = heldGenerations();
    const { result } = await mount();
    act(() => result.current.selectTemplate(summary(), "preset"));
    await waitFor(() => expect(runs).toHaveLength(1));
    act(() => runs[0]!.onChunk("First piece. "));
    const streaming = result.current.marglets;
    expect(result.current.activeMarglet).toMatchObject({ status: "streaming" });
    act(() => runs[0]!.onChunk("Second piece."));
    expect(result.current.marglets).toBe(streaming);
    const id = result.current.activeMarglet!.id;
    expect(state().marglets.find((item) => item.id === id)!.result).toBe(
      "First piece. Second piece.",
    );
    await act(async () => runs[0]!.answer("First piece. Second piece."));
    await waitFor(() =>
      expect(result.current.activeMarglet).toMatchObject({
        status: "done",
        result: "First piece. Second piece.",
      }),
    );
  });

  it("copies the trimmed text of a done marglet and marks it copied for 1,200 ms", async () => {
    const runs = heldGenerations();
    const { result } = await mount();
    act(() => result.current.selectTemplate(summary(), "preset"));
    await waitFor(() => expect(runs).toHaveLength(1));
    await act(async () => runs[0]!.answer("  # Title\n\nBody  \n"));
    await waitFor(() => expect(result.current.activeMarglet!.status).toBe("done"));

    vi.useFakeTimers();
    await act(() => result.current.copyActiveMarglet());
    expect(clipboard).toEqual(["# Title\n\nBody"]);
    expect(toasts.success).toHaveBeenCalledWith("Markdown copied", {
      id: "marglet-copy-markdown-success",
      description: "The marglet is in your clipboard.",
      duration: expect.any(Number),
    });
    expect(result.current.copied).toBe(true);
    act(() => vi.advanceTimersByTime(1_000));
    await act(() => result.current.copyActiveMarglet());
    act(() => vi.advanceTimersByTime(1_199));
    expect(result.current.copied).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.copied).toBe(false);

    fake.commands.set("plugin:clipboard-manager|write_text", () => {
      throw new Error("the clipboard needs a display");
    });
    await act(() => result.current.copyActiveMarglet());
    fake.commands.set("plugin:clipboard-manager|write_text", () => {
      throw new Error("");
    });
    await act(() => result.current.copyActiveMarglet());
    expect(toasts.error.mock.calls).toEqual([
      [
        "Could not copy markdown",
        {
          id: "marglet-copy-markdown-error",
          description: "the clipboard needs a display",
          duration: 7_000,
        },
      ],
      [
        "Could not copy markdown",
        {
          id: "marglet-copy-markdown-error",
          description: "The marglet could not be copied to the clipboard.",
          duration: 7_000,
        },
      ],
    ]);
    expect(result.current.copied).toBe(false);
    vi.useRealTimers();

    // White space only: nothing is copied.
    await act(() => state().updateMargletResult(result.current.activeMarglet!.id, " \n "));
    await act(() => result.current.copyActiveMarglet());
    expect(clipboard).toHaveLength(2);
  });

  it("keeps each entry's shown marglet, shows the newest of a new entry, and deletes to the newest", async () => {
    const runs = heldGenerations();
    const { result, rerender } = await mount();
    for (const n of [0, 1, 2]) {
      act(() => result.current.selectTemplate(summary(), "preset"));
      await waitFor(() => expect(runs).toHaveLength(n + 1));
      await act(async () => runs[n]!.answer(`answer ${n}`));
    }
    const [first, second, third] = result.current.marglets.map((m) => m.id);
    expect(result.current.activeMarglet!.id).toBe(third);
    act(() => state().setActiveMarglet(ENTRY, first!));

    row("00000000-0000-4000-8000-00000000000a", OTHER, "done", 1_000);
    row("00000000-0000-4000-8000-00000000000b", OTHER, "done", 2_000);
    rerender({ entryId: OTHER, transcript: "x" });
    await waitFor(() =>
      expect(result.current.activeMarglet?.id).toBe("00000000-0000-4000-8000-00000000000b"),
    );
    rerender({ entryId: ENTRY, transcript: "x" });
    await waitFor(() => expect(result.current.marglets).toHaveLength(3));
    expect(result.current.activeMarglet!.id).toBe(first);

    act(() => result.current.removeActiveMarglet());
    await waitFor(() => expect(result.current.activeMarglet!.id).toBe(third));
    act(() => state().setActiveMarglet(ENTRY, second!));
    act(() => result.current.removeActiveMarglet());
    await waitFor(() => expect(result.current.activeMarglet!.id).toBe(third));
    act(() => result.current.removeActiveMarglet());
    await waitFor(() => expect(result.current.activeMarglet).toBeNull());
    expect(await page.MargletsService.getByEntryId(ENTRY)).toEqual([]);

    // The preset name goes with its preset.
    settingsStore.useSettingsStore.setState({ presets: [] });
    rerender({ entryId: OTHER, transcript: "x" });
    expect(result.current.presetName).toBeNull();
  });
});
