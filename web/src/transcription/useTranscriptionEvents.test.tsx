import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import {
  flush,
  startNativeTranscription,
  type NativeTranscription,
} from "./testing/nativeTranscription";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts, Toaster: () => null }));

let t: NativeTranscription;

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  toasts.error.mockClear();
  t = await startNativeTranscription();
  // The page preloads the Markdown converter once its first screen is up (this page's modules are new).
  await (await import("../ai/markdown")).loadMarkdown();
});
afterEach(() => {
  cleanup();
  t.fake.dispose();
  vi.restoreAllMocks();
});

it("exactly one handler acts on each event: the entry page's while mounted, else the shell's", async () => {
  const { useTranscriptionEvents, useBackgroundTranscriptionEvents } =
    await import("./useTranscriptionEvents");
  const { useTranscriptionProgressStore } = await import("./progressStore");
  const shell = { getEntry: vi.fn(), updateEntry: vi.fn(async () => {}) };
  const page = { getEntry: vi.fn(), updateEntry: vi.fn(async () => {}), onTranscribed: vi.fn() };
  function Shell() {
    useBackgroundTranscriptionEvents(shell);
    return null;
  }
  function EntryPage() {
    useTranscriptionEvents(null, page);
    return null;
  }
  const entryId = await t.newEntry();
  const view = render(
    <>
      <Shell />
      <EntryPage />
    </>,
  );
  const fail = async (error: string) => {
    t.emit({ type: "error", entryId, error });
    await act(() => flush());
  };

  t.emit({ type: "status", entryId, message: "transcribing" });
  t.emit({ type: "status", entryId, message: "transcribing", progress: 35 });
  t.emit({ type: "status", entryId: undefined, message: "transcribing", progress: 50 });
  await act(() => flush());
  expect(useTranscriptionProgressStore.getState().entries[entryId]?.progress).toBe(35);

  await fail("first");
  expect(page.updateEntry.mock.calls).toEqual([[entryId, { status: "error" }]]);
  expect(shell.updateEntry).not.toHaveBeenCalled();
  expect(useTranscriptionProgressStore.getState().entries[entryId]).toBeUndefined();
  expect(toasts.error).toHaveBeenCalledTimes(1);

  view.rerender(<Shell />);
  await fail("second");
  expect(shell.updateEntry.mock.calls).toEqual([[entryId, { status: "error" }]]);
  expect(page.updateEntry).toHaveBeenCalledTimes(1);

  // A success fills an empty note from the text and leaves a written one alone.
  shell.getEntry
    .mockReturnValueOnce({ polishedText: " " })
    .mockReturnValueOnce({ polishedText: "<p>mine</p>" });
  for (const text of ["*new* words", "more"]) {
    t.emit({ type: "success", entryId, result: { text, segments: [] } });
    await act(() => flush());
  }
  expect(shell.updateEntry.mock.calls.slice(1)).toEqual([
    [entryId, { polishedText: "<p><em>new</em> words</p>", status: "done" }],
    [entryId, { polishedText: "<p>mine</p>", status: "done" }],
  ]);
});
