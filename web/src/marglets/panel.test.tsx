import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

import { useSettingsStore } from "../settings/store";
import { SYSTEM_TEMPLATES } from "../data/systemTemplates";
import { sortTemplates, useTemplatesStore } from "../templates/store";
import { TemplatePicker } from "../templates/TemplatePicker";
import { formatElapsed, MargletsPanel } from "./MargletsPanel";
import { beginRun, useMargletsStore, type Marglet } from "./store";

const ENTRY = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const NOW = Date.UTC(2024, 2, 5, 12);

const HOSTILE = [
  "## Plan",
  "",
  "<script>window.__pwned = 1</script>",
  "",
  'Inline <img src="x" onerror="window.__pwned = 2"> picture',
  "",
  "[click](javascript:window.__pwned=3) and [site](https://a.example/page) and <b>raw</b>",
  "[elsewhere](other/page) and a note[^1]",
  "",
  "- [x] done task",
  "- [ ] open **task**",
  "",
  "| a | b |",
  "| - | - |",
  "| 1 | ~~2~~ |",
  "",
  "[^1]: The note.",
].join("\n");

let rows: Marglet[];
const api = {
  getAll: vi.fn(async () => rows),
  getByEntryId: vi.fn(async (id: string) => rows.filter((m) => m.entryId === id)),
  update: vi.fn(async () => null),
  delete: vi.fn(async () => true),
  create: vi.fn(),
};
const invoke = vi.fn(async (..._args: unknown[]) => null);

const marglet = (id: string, fields: Partial<Marglet> = {}): Marglet => ({
  id,
  entryId: ENTRY,
  templateId: "core_summary",
  templateLabel: "Universal Summary",
  templateIcon: "FileText",
  status: "done",
  result: "## Done\n\nText.",
  createdAt: NOW,
  presetId: "p1",
  ...fields,
});

beforeAll(async () => {
  await import("./MargletMarkdown");
  // Radix measures and scrolls elements that jsdom does not lay out.
  Element.prototype.scrollIntoView ??= () => {};
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => {};
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

beforeEach(() => {
  rows = [];
  window.electronAPI = {
    marglets: api,
    ai: { generateMarglet: vi.fn(() => new Promise(() => {})) },
  } as unknown as typeof window.electronAPI;
  window.__MARGLETS_IPC__ = { invoke, listen: async () => async () => {}, media: null };
  useMargletsStore.setState({ marglets: [], activeMargletIdByEntry: {}, isInitialized: true });
  useTemplatesStore.setState({ templates: sortTemplates(SYSTEM_TEMPLATES), isInitialized: true });
  useSettingsStore.setState({
    presets: [{ id: "p1", name: "Local model", providerId: "local", modelId: "m" }],
    activeMargletPresetId: "p1",
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function showPanel(marglets: Marglet[]) {
  rows = marglets;
  // Rows that are loading belong to runs of this page load here (others count as interrupted).
  for (const item of marglets) if (item.status === "loading") beginRun(item.id);
  render(<MargletsPanel entryId={ENTRY} transcript="some text" />);
  if (marglets.length > 0) await screen.findAllByRole("tab");
  // The Markdown renderer loads when a marglet's text is first shown (loaded before the tests here).
  await waitFor(() => {
    const result = screen.queryByTestId("marglet-result");
    expect(result === null || result.querySelector("[data-marglet-markdown]") !== null).toBe(true);
  });
}

const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });

describe("MargletsPanel", () => {
  it("renders GitHub Markdown with nothing active reaching the page", async () => {
    await showPanel([marglet("m1", { result: HOSTILE })]);
    const result = screen.getByTestId("marglet-result");
    expect(result.querySelectorAll("script, img, b, input, iframe")).toHaveLength(0);
    for (const element of result.querySelectorAll("*")) {
      for (const attribute of element.getAttributeNames()) expect(attribute).not.toMatch(/^on/i);
    }
    expect(result.textContent).not.toContain("__pwned");
    expect(within(result).getByRole("heading", { name: "Plan" })).toBeTruthy();

    const links = within(result).getAllByRole("link");
    const site = links.find((link) => link.textContent === "site")!;
    expect(site.getAttribute("href")).toBe("https://a.example/page");
    expect(site.getAttribute("rel")).toBe("noreferrer");
    expect(result.querySelector('a[href^="javascript" i]')).toBeNull();
    expect(links.every((link) => link.getAttribute("rel") === "noreferrer")).toBe(true);

    // A relative or in-page address moves nothing (a footnote would otherwise change the route).
    const hash = location.hash;
    for (const name of ["elsewhere", "1"]) {
      const link = links.find((item) => item.textContent === name)!;
      expect(fireEvent.click(link)).toBe(false);
    }
    expect(location.hash).toBe(hash);

    const boxes = within(result).getAllByRole("checkbox");
    expect(boxes.map((box) => box.getAttribute("aria-checked"))).toEqual(["true", "false"]);
    fireEvent.click(boxes[1]!);
    expect(boxes[1]!.getAttribute("aria-checked")).toBe("false");
    expect(boxes[1]!.closest("li")!.textContent.trim()).toBe("open task");
    expect(result.querySelector("ul.contains-task-list")!.className).toContain("list-none");
    expect(result.querySelector("table td del")!.textContent).toBe("2");
  });

  it.each([
    ["done", { copy: true, rerun: true, remove: true }],
    ["streaming", { copy: false, rerun: false, remove: false }],
    ["loading", { copy: false, rerun: false, remove: false }],
    ["error", { copy: false, rerun: true, remove: true }],
  ] as const)("a %s marglet's toolbar", async (status, enabled) => {
    await showPanel([marglet("m1", { status, error: status === "error" ? "Boom" : undefined })]);
    expect({
      copy: !button("Copy as Markdown").disabled,
      rerun: !button("Re-Run Analysis").disabled,
      remove: !button("Delete Marglet").disabled,
    }).toEqual(enabled);
    // The preset is named for a marglet that has text.
    expect(screen.queryByText("Local model") !== null).toBe(
      status === "done" || status === "streaming",
    );
  });

  it("shows a failure, the loading clock in tenths, and the empty state", async () => {
    await showPanel([marglet("m1", { status: "error", error: "" })]);
    expect(screen.getByRole("heading", { name: "Generation Failed" })).toBeTruthy();
    expect(screen.getByText("An error occurred while generating the marglet.")).toBeTruthy();
    cleanup();

    vi.useFakeTimers({ now: NOW });
    rows = [marglet("m2", { status: "loading", result: "" })];
    beginRun("m2");
    render(<MargletsPanel entryId={ENTRY} transcript="" />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId("marglet-elapsed").textContent).toBe("0.0s");
    await act(() => vi.advanceTimersByTimeAsync(1_290));
    expect(screen.getByTestId("marglet-elapsed").textContent).toBe("1.2s");
    vi.useRealTimers();
    cleanup();

    useMargletsStore.setState({ marglets: [], activeMargletIdByEntry: {} });
    await showPanel([]);
    expect(screen.getByRole("heading", { name: "No marglets yet" })).toBeTruthy();
    expect(
      screen.getByText(
        "Marglets turn a transcript into focused notes like summaries, decisions, and action items.",
      ),
    ).toBeTruthy();
    fireEvent.click(button("Choose a template"));
    expect(await screen.findByPlaceholderText("Find template...")).toBeTruthy();
  });

  it("switches tabs and marks a copy", async () => {
    await showPanel([
      marglet("m1", { result: "First" }),
      marglet("m2", { templateLabel: "Meeting Notes", templateIcon: "Users", result: "Second" }),
    ]);
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((tab) => [tab.textContent, tab.getAttribute("aria-selected")])).toEqual([
      ["Universal Summary", "false"],
      ["Meeting Notes", "true"],
    ]);
    fireEvent.click(tabs[0]!);
    expect(screen.getByTestId("marglet-result").textContent).toBe("First");
    fireEvent.click(button("Copy as Markdown"));
    await waitFor(() => expect(button("Copied as Markdown")).toBeTruthy());
    expect(invoke).toHaveBeenCalledWith("plugin:clipboard-manager|write_text", { text: "First" });
    // Another marglet shown: the mark goes at once.
    fireEvent.click(tabs[1]!);
    expect(button("Copy as Markdown")).toBeTruthy();
  });

  it.each([
    [0, "0.0s"],
    [99, "0.0s"],
    [1_290, "1.2s"],
    [61_999, "61.9s"],
    [-500, "0.0s"],
  ])("formats %d ms as %s", (elapsed, text) => {
    expect(formatElapsed(NOW, NOW + elapsed)).toBe(text);
  });
});

describe("TemplatePicker", () => {
  const open = () => fireEvent.click(button("Add marglet"));
  const rowsShown = () =>
    screen
      .queryAllByRole("option")
      .map((option) => option.querySelector(".font-medium")!.textContent);

  it("searches ignoring case, and hands on the chosen template with the preset", async () => {
    const onSelect = vi.fn();
    useSettingsStore.setState({ presets: [] });
    render(<TemplatePicker onSelect={onSelect} />);
    expect(button("Add marglet").dataset.testid).toBe("marglet-add-button");
    open();
    const search = await screen.findByPlaceholderText("Find template...");
    await waitFor(() => expect(document.activeElement).toBe(search));
    expect(rowsShown()).toHaveLength(7);
    expect(screen.queryByRole("combobox", { name: "AI preset" })).toBeNull();
    fireEvent.change(search, { target: { value: "  MEETING " } });
    expect(rowsShown()).toEqual(["Meeting Notes"]);
    fireEvent.change(search, { target: { value: "key points" } });
    expect(rowsShown()).toEqual(["Universal Summary"]);
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(screen.getByText("No templates found.")).toBeTruthy();

    fireEvent.change(search, { target: { value: "idea" } });
    fireEvent.click(screen.getByRole("option"));
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ id: "core_idea" }), "");
    await waitFor(() => expect(screen.queryByPlaceholderText("Find template...")).toBeNull());

    // Opening again starts with an empty query.
    open();
    expect((await screen.findByPlaceholderText<HTMLInputElement>("Find template...")).value).toBe(
      "",
    );
  });

  it("offers the presets, disabled with one, starting at the active marglet preset on every opening", async () => {
    const onSelect = vi.fn();
    render(<TemplatePicker onSelect={onSelect} />);
    open();
    const one = await screen.findByRole("combobox", { name: "AI preset" });
    expect(one.hasAttribute("disabled")).toBe(true);
    expect(one.textContent).toBe("Local model");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("combobox")).toBeNull());

    useSettingsStore.setState({
      presets: [
        { id: "p1", name: "Local model", providerId: "local", modelId: "m" },
        { id: "p2", name: "Cloud", providerId: "cloud", modelId: "c" },
      ],
      activeMargletPresetId: "p2",
    });
    open();
    const two = await screen.findByRole("combobox", { name: "AI preset" });
    expect(two.hasAttribute("disabled")).toBe(false);
    expect(two.textContent).toBe("Cloud");
    // A change of the active preset while open resets the choice.
    act(() => useSettingsStore.setState({ activeMargletPresetId: "p1" }));
    expect(screen.getByRole("combobox", { name: "AI preset" }).textContent).toBe("Local model");
    act(() => useSettingsStore.setState({ activeMargletPresetId: "gone" }));
    expect(screen.getByRole("combobox", { name: "AI preset" }).textContent).toBe("Local model");
    fireEvent.click(screen.getAllByRole("option")[0]!);
    expect(onSelect).toHaveBeenCalledWith(expect.anything(), "p1");
  });
});
