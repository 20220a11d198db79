import { act, cleanup, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadMarkdown } from "../ai/markdown";
import { getActivePolishedEditor } from "../editor";
import { useEditorContentStore } from "./editorContentStore";
import {
  EntryEditorPanes,
  SAVE_DELAY_MS,
  WRITE_BACK_CHECK_MS,
  type EntryEditorPanesProps,
} from "./EntryEditorPanes";

/** The note's first frame and the wait after it before the stored note is checked. */
function settleAfterFirstFrame() {
  act(() => vi.advanceTimersToNextFrame());
  act(() => vi.advanceTimersByTime(WRITE_BACK_CHECK_MS));
}

function paneProps(props: Partial<EntryEditorPanesProps> = {}): EntryEditorPanesProps {
  return {
    entryId: "entry-a",
    rawText: "",
    polishedText: "<p>Start</p>",
    onSave: vi.fn(),
    viewMode: "polished",
    segments: [],
    onSeek: vi.fn(),
    activeFileId: null,
    currentTime: 0,
    isPlaying: false,
    ...props,
  };
}

function renderPanes(props: Partial<EntryEditorPanesProps> = {}) {
  const all = paneProps(props);
  const view = render(<EntryEditorPanes {...all} />);
  return { onSave: all.onSave as ReturnType<typeof vi.fn>, view, props: all };
}

function type(text: string) {
  const editor = getActivePolishedEditor()!;
  act(() => {
    editor.commands.insertContentAt(editor.state.doc.content.size - 1, text);
  });
}

// The page preloads the Markdown converter once its first screen is up.
beforeAll(async () => {
  await loadMarkdown();
});

beforeEach(() => {
  vi.useFakeTimers();
  useEditorContentStore.setState({ polishedContent: {}, pendingSaves: new Set() });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("saving the note", () => {
  it("three changes 400 ms apart are written once, 1,000 ms after the last, for the panes' entry", () => {
    const { onSave } = renderPanes();
    type(" one");
    act(() => vi.advanceTimersByTime(400));
    type(" two");
    act(() => vi.advanceTimersByTime(400));
    type(" three");
    expect(useEditorContentStore.getState().pendingSaves.has("entry-a")).toBe(true);
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS - 1));
    expect(onSave).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onSave.mock.calls).toEqual([
      [{ polished: "<p>Start one two three</p>", entryId: "entry-a" }],
    ]);
    expect(useEditorContentStore.getState().pendingSaves.size).toBe(0);
  });

  it("panes taken down 300 ms after typing save at once; with nothing pending nothing is saved", () => {
    const first = renderPanes();
    type(" typed");
    act(() => vi.advanceTimersByTime(300));
    first.view.unmount();
    expect(first.onSave.mock.calls).toEqual([
      [{ polished: "<p>Start typed</p>", entryId: "entry-a" }],
    ]);
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS * 2));
    expect(first.onSave).toHaveBeenCalledTimes(1);

    const second = renderPanes({ entryId: "entry-b", polishedText: "<p>B</p>" });
    second.view.unmount();
    expect(second.onSave).not.toHaveBeenCalled();
  });

  it("a revisited entry starts from the held note; later stored notes no longer reach it", () => {
    const first = renderPanes();
    type(" held");
    first.view.unmount();
    const { view, props } = renderPanes({ polishedText: "<p>Stored elsewhere</p>" });
    expect(getActivePolishedEditor()!.getHTML()).toBe("<p>Start held</p>");
    view.rerender(<EntryEditorPanes {...props} polishedText="<p>Changed again</p>" />);
    expect(getActivePolishedEditor()!.getHTML()).toBe("<p>Start held</p>");
  });

  it("an empty note follows the entry until the store holds one", () => {
    const { view, props, onSave } = renderPanes({ polishedText: "" });
    view.rerender(<EntryEditorPanes {...props} polishedText="<p>hello world this is a test</p>" />);
    expect(getActivePolishedEditor()!.getHTML()).toBe("<p>hello world this is a test</p>");
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS));
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Markdown", "# Plan\n\n- one", "<h1>Plan</h1>"],
    ["unsafe HTML", '<p>x<img src="a" onerror="alert(1)"></p>', "<p>x"],
  ])(
    "a stored %s note is written back as the editor has it, 1,000 ms after the check",
    (_, stored, shown) => {
      const { onSave } = renderPanes({ polishedText: stored });
      settleAfterFirstFrame();
      act(() => vi.advanceTimersByTime(SAVE_DELAY_MS - 1));
      expect(onSave).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
      const html = getActivePolishedEditor()!.getHTML();
      expect(onSave.mock.calls).toEqual([[{ polished: html, entryId: "entry-a" }]]);
      expect(html).toContain(shown);
      expect(html).not.toMatch(/onerror|# /);
    },
  );
});

describe("the panes", () => {
  it('show "Transcribing..." with the time since the start while the entry is processing', () => {
    vi.setSystemTime(100_000);
    renderPanes({ loadingPhase: "transcribing", loadingStartedAt: 100_000 - 65_000 });
    expect(screen.getByTestId("transcribing-band").textContent).toBe("Transcribing...1:05");
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.getByTestId("transcribing-band").textContent).toBe("Transcribing...1:06");
    cleanup();
    renderPanes({ loadingPhase: "transcribing", loadingStartedAt: null });
    expect(screen.getByTestId("transcribing-band").textContent).toBe("Transcribing...");
  });

  it("keep both panes mounted and hide the one not shown; the note is read-only in the Transcript view", () => {
    const { view, props } = renderPanes();
    const note = document.querySelector('[data-pane="note"]')!;
    const takes = document.querySelector('[data-pane="transcript"]')!;
    expect([note.className.includes("hidden"), takes.className.includes("hidden")]).toEqual([
      false,
      true,
    ]);
    view.rerender(<EntryEditorPanes {...props} viewMode="raw" />);
    expect([note.className.includes("hidden"), takes.className.includes("hidden")]).toEqual([
      true,
      false,
    ]);
    expect(getActivePolishedEditor()!.isEditable).toBe(false);
    expect(screen.getByText("No recordings yet")).toBeTruthy();
  });
});

describe("a Markdown note opened before the converter is in", () => {
  it("waits for the converter, then shows the note converted", async () => {
    vi.useRealTimers();
    vi.resetModules();
    // The panes and the converter's loader as a page has them before the converter is in.
    const fresh = await import("./EntryEditorPanes");
    const markdown = await import("../ai/markdown");
    const props = paneProps({ entryId: "entry-md", polishedText: "**late** words" });
    expect(markdown.markdownToHtml(props.polishedText)).toBeInstanceOf(Promise);
    await act(async () => {
      render(
        <Suspense fallback={<p>waiting</p>}>
          <fresh.EntryEditorPanes {...props} />
        </Suspense>,
      );
      await markdown.loadMarkdown();
    });
    expect((await screen.findByText("late")).tagName).toBe("STRONG");
  }, 30_000);
});
