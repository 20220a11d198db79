import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Entry } from "../data/services";
import { EntryProvider, useEntries } from "../entries/context";
import { installFakeEntriesApi, makeEntry } from "../entries/testing/fakeEntriesApi";
import { useSettingsStore } from "../settings/store";
import { autoTitleSnippet, hasVisibleText } from "./text";
import { useEntryEditorState } from "./useEntryEditorState";

const words = (count: number) => "x".repeat(count);

describe("the title snippet", () => {
  it.each<[string, string, boolean, string | null]>([
    ["99 characters once the tags are gone, without force", `<p>${words(99)}</p>`, false, null],
    ["the same with force", `<p>${words(99)}</p>`, true, words(99)],
    ["100 characters without force", words(100), false, words(100)],
    ["tags and runs of white space", "<h1>A</h1>\n\n<p>b  c</p>", true, "A b c"],
    ["nothing but tags", "<p> </p><br>", true, null],
    ["20,000 characters", words(20_000), true, words(16_000)],
  ])("%s", (_, text, force, expected) => {
    expect(autoTitleSnippet(text, force)).toBe(expected);
  });
});

describe("visible text", () => {
  it.each<[string | null, boolean]>([
    ["", false],
    [null, false],
    ["<p></p>", false],
    ["<p>&nbsp;</p><p> &amp;nbsp; </p>", true],
    ["<p>&nbsp; </p>", false],
    ["<p>&lt;</p>", true],
    ["plain", true],
  ])("%j: %s", (value, visible) => {
    expect(hasVisibleText(value)).toBe(visible);
  });
});

function wrapper({ children }: { children: ReactNode }) {
  return <EntryProvider>{children}</EntryProvider>;
}

/** The hook for the selected entry, as the entry page uses it. */
function mount(entries: Entry[]) {
  const fake = installFakeEntriesApi(entries);
  const polishSelection = vi.fn(async ({ text }: { text: string }) => `${text}!`);
  Object.assign(window.electronAPI.ai, { polishSelection });
  const stop = vi.fn();
  const view = renderHook(
    () => {
      const context = useEntries();
      const editor = useEntryEditorState(context.selectedEntry, context.updateEntry, { stop });
      return { context, editor };
    },
    { wrapper },
  );
  return { fake, view, stop, polishSelection };
}

const titleOf = (view: ReturnType<typeof mount>["view"], id: string) =>
  view.result.current.context.entries.find((entry) => entry.id === id)?.title;

beforeEach(() => {
  useSettingsStore.setState({ isInitialized: true });
});
afterEach(() => {
  cleanup();
  useSettingsStore.setState({ isInitialized: false });
});

describe("automatic titles", () => {
  it.each([
    ["New Entry", true],
    ["Neuer Eintrag", true],
    ["New Entry ", true],
    ["Meeting", false],
  ])(
    "an entry titled %j that gets one typed word is titled: %s, and only once",
    async (title, titled) => {
      const entry = makeEntry({ title });
      const { fake, view } = mount([entry]);
      await waitFor(() => expect(view.result.current.context.selectedId).toBe(entry.id));
      await act(() => view.result.current.editor.handleEditorSave({ polished: "<p>Word</p>" }));
      await act(() => view.result.current.editor.handleEditorSave({ polished: "<p>Word two</p>" }));
      await waitFor(() => expect(fake.entries.update).toHaveBeenCalled());
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      expect(fake.ai.generateTitle.mock.calls).toEqual(titled ? [["Word"]] : []);
      expect(titleOf(view, entry.id)).toBe(titled ? "Generated Title" : title);
    },
  );

  it("a rename stops any later automatic title", async () => {
    const entry = makeEntry({ title: "New Entry" });
    const { fake, view } = mount([entry]);
    await waitFor(() => expect(view.result.current.context.selectedId).toBe(entry.id));
    await act(() => view.result.current.context.updateEntry(entry.id, { title: "New Entry" }));
    await act(() =>
      view.result.current.editor.handleEditorSave({ polished: `<p>${words(200)}</p>` }),
    );
    expect(fake.ai.generateTitle).not.toHaveBeenCalled();
  });

  it("an entry opened with a one-word note asks at once, once the settings are known", async () => {
    useSettingsStore.setState({ isInitialized: false });
    const entry = makeEntry({ title: "New Entry", polishedText: "<p>Hello</p>" });
    const { fake, view } = mount([entry]);
    await waitFor(() => expect(view.result.current.context.selectedId).toBe(entry.id));
    expect(fake.ai.generateTitle).not.toHaveBeenCalled();
    act(() => useSettingsStore.setState({ isInitialized: true }));
    await waitFor(() => expect(fake.ai.generateTitle.mock.calls).toEqual([["Hello"]]));
  });
});

describe("saves and the rest of the editor state", () => {
  it("a save writes the entry it names, not the one selected now", async () => {
    const shown = makeEntry({ title: "Shown" });
    const left = makeEntry({ title: "Left" });
    const { fake, view } = mount([shown, left]);
    await waitFor(() => expect(view.result.current.context.selectedId).toBe(shown.id));
    await act(() =>
      view.result.current.editor.handleEditorSave({ polished: "<p>late</p>", entryId: left.id }),
    );
    expect(fake.entries.update.mock.calls).toEqual([[left.id, { polishedText: "<p>late</p>" }]]);
  });

  it("the view returns to the note with another entry; leaving the Transcript view stops playback", async () => {
    const first = makeEntry();
    const second = makeEntry();
    const { view, stop } = mount([first, second]);
    await waitFor(() => expect(view.result.current.context.selectedId).toBe(first.id));
    stop.mockClear();
    act(() => view.result.current.editor.setViewMode("raw"));
    expect(stop).not.toHaveBeenCalled();
    act(() => view.result.current.editor.setViewMode("polished"));
    expect(stop).toHaveBeenCalledTimes(1);
    act(() => view.result.current.editor.setViewMode("raw"));
    act(() => view.result.current.context.selectEntry(second.id));
    expect(view.result.current.editor.viewMode).toBe("polished");
  });

  it("re-polishing asks the AI service with the entry's processing settings", async () => {
    const entry = makeEntry();
    const { view, polishSelection } = mount([entry]);
    await waitFor(() => expect(view.result.current.context.selectedId).toBe(entry.id));
    const reply = await view.result.current.editor.handleRepolishSelection("some text");
    expect(reply).toBe("some text!");
    expect(polishSelection).toHaveBeenCalledWith({
      text: "some text",
      processingConfig: entry.processingConfig,
    });
  });
});
