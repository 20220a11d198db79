import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { onWriteFailure, resetWriteFailures } from "../data/writeFailures";
import { useSettingsStore } from "../settings/store";
import { EntryProvider, useEntries } from "./context";
import { installFakeEntriesApi, makeEntry } from "./testing/fakeEntriesApi";
import { startEntryListRead } from "./useEntryLoad";

afterEach(cleanup);

const wrapper = ({ children }: { children: ReactNode }) => (
  <EntryProvider>{children}</EntryProvider>
);

async function mountLoaded() {
  const view = renderHook(() => useEntries(), { wrapper });
  await waitFor(() => {
    expect(view.result.current.isLoading).toBe(false);
    expect(view.result.current.selectedId).not.toBeNull();
  });
  return view;
}

const titles = (list: { title: string }[]) => list.map((entry) => entry.title);

describe("entries context", () => {
  it("refuses to be used without a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useEntries())).toThrow(
      "useEntries must be used within an EntryProvider",
    );
  });

  it("an empty database gives one selected default entry", async () => {
    const fake = installFakeEntriesApi();
    const { result } = await mountLoaded();
    expect(fake.entries.create).toHaveBeenCalledTimes(1);
    expect(fake.entries.create.mock.calls[0]![0]).toMatchObject({
      title: "New Entry",
      isFavorite: false,
      tags: "[]",
      icon: "file-audio",
      status: "done",
      rawTextCache: "",
      polishedText: "",
      processingConfig: { style_id: "clean-up" },
    });
    expect(titles(result.current.entries)).toEqual(["New Entry"]);
    expect(result.current.selectedEntry?.title).toBe("New Entry");
  });

  it("with every entry in the trash a default entry is made and selected; the trash stays", async () => {
    const trashed = [makeEntry({ status: "deleted" }), makeEntry({ status: "deleted" })];
    installFakeEntriesApi(trashed);
    const { result } = await mountLoaded();
    expect(result.current.entries.map((entry) => entry.status)).toEqual([
      "done",
      "deleted",
      "deleted",
    ]);
    expect(result.current.selectedEntry?.title).toBe("New Entry");
  });

  it("deleting the selected entry selects the next live one in list order", async () => {
    const [a, b, c] = [makeEntry(), makeEntry({ status: "deleted" }), makeEntry()];
    installFakeEntriesApi([a, b, c]);
    const { result } = await mountLoaded();
    expect(result.current.selectedId).toBe(a.id);
    await act(() => result.current.deleteEntry(a.id));
    expect(result.current.selectedId).toBe(c.id);
    expect(result.current.entries.find((entry) => entry.id === a.id)?.status).toBe("deleted");
    await act(() => result.current.restoreEntry(a.id));
    expect(result.current.entries.find((entry) => entry.id === a.id)?.status).toBe("done");
  });

  it("a failing default creation is tried once per load, not in a loop", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const trashed = [makeEntry({ status: "deleted" }), makeEntry({ status: "deleted" })];
    const fake = installFakeEntriesApi(trashed);
    fake.entries.create.mockRejectedValue(new Error("disk I/O error"));
    const { result } = renderHook(() => useEntries(), { wrapper });
    await waitFor(() => expect(fake.entries.create).toHaveBeenCalledTimes(1));
    expect(error).toHaveBeenCalledWith("Failed to create entry:", expect.any(Error));
    // Later changes of the list do not start another creation before the next load.
    await act(() => result.current.hardDeleteEntry(trashed[0]!.id));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(fake.entries.create).toHaveBeenCalledTimes(1);
    expect(result.current.entries).toHaveLength(1);
    await act(() => result.current.refreshEntries());
    await waitFor(() => expect(fake.entries.create).toHaveBeenCalledTimes(2));
  });

  it("a failed load is logged, ends loading and leaves an empty list", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installFakeEntriesApi();
    fake.entries.getAll.mockRejectedValueOnce(new Error("no database"));
    const { result } = await mountLoaded();
    expect(error).toHaveBeenCalledWith("Failed to fetch entries:", expect.any(Error));
    expect(titles(result.current.entries)).toEqual(["New Entry"]);
  });

  it("the first load takes over a read started before the mount, and only the first", async () => {
    const fake = installFakeEntriesApi([makeEntry({ title: "Early" })]);
    void startEntryListRead(); // never rejects
    const { result } = await mountLoaded();
    expect(fake.entries.getAll).toHaveBeenCalledTimes(1);
    expect(titles(result.current.entries)).toEqual(["Early"]);
    await act(() => result.current.refreshEntries());
    expect(fake.entries.getAll).toHaveBeenCalledTimes(2);
  });

  it("a read that is in before the mount is shown by the first render, its dead runs settled", async () => {
    const [deleted, live, dead] = [
      makeEntry({ status: "deleted" }),
      makeEntry({ title: "Live" }),
      makeEntry({ title: "Dead run", status: "processing" }),
    ];
    const fake = installFakeEntriesApi([deleted, live, dead]);
    await startEntryListRead();
    const firstRenders: { isLoading: boolean; selectedId: string | null; count: number }[] = [];
    const { result } = renderHook(
      () => {
        const context = useEntries();
        firstRenders.push({
          isLoading: context.isLoading,
          selectedId: context.selectedId,
          count: context.entries.length,
        });
        return context;
      },
      { wrapper },
    );
    expect(firstRenders[0]).toEqual({ isLoading: false, selectedId: live.id, count: 3 });
    expect(result.current.entries.find((entry) => entry.id === dead.id)?.status).toBe("error");
    expect(fake.entries.update).toHaveBeenCalledWith(dead.id, { status: "error" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(fake.entries.getAll).toHaveBeenCalledTimes(1);
    // A later load reads again.
    await act(() => result.current.refreshEntries());
    expect(fake.entries.getAll).toHaveBeenCalledTimes(2);
    expect(fake.entries.update).toHaveBeenCalledTimes(1);
  });

  it("a read started before the mount that fails is logged by the first load", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installFakeEntriesApi();
    fake.entries.getAll.mockRejectedValueOnce(new Error("no database"));
    void startEntryListRead(); // never rejects
    const { result } = await mountLoaded();
    expect(error).toHaveBeenCalledWith("Failed to fetch entries:", expect.any(Error));
    expect(titles(result.current.entries)).toEqual(["New Entry"]);
  });

  it("create puts the entry first and selects it; defaults yield to given fields", async () => {
    installFakeEntriesApi([makeEntry({ title: "Old" })]);
    const { result } = await mountLoaded();
    let created: Awaited<ReturnType<typeof result.current.createEntry>>;
    await act(async () => {
      created = await result.current.createEntry({ title: "Imported", status: "processing" });
    });
    expect(created!).toMatchObject({ title: "Imported", status: "processing", tags: "[]" });
    expect(titles(result.current.entries)).toEqual(["Imported", "Old"]);
    expect(result.current.selectedId).toBe(created!.id);
  });

  it("each operation that fails logs its text and leaves the list as it was", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const entry = makeEntry({ title: "Kept" });
    const fake = installFakeEntriesApi([entry]);
    const { result } = await mountLoaded();
    const before = result.current.entries;
    const boom = () => Promise.reject(new Error("boom"));
    fake.entries.update.mockImplementation(boom);
    fake.entries.delete.mockImplementation(boom);
    fake.entries.restore.mockImplementation(boom);
    fake.entries.hardDelete.mockImplementation(boom);
    fake.entries.emptyTrash.mockImplementation(boom);
    fake.entries.toggleFavorite.mockImplementation(boom);
    fake.entries.create.mockImplementation(boom);
    let removed = -1;
    let created: unknown = "unset";
    await act(async () => {
      await result.current.updateEntry(entry.id, { title: "x" });
      await result.current.deleteEntry(entry.id);
      await result.current.restoreEntry(entry.id);
      await result.current.hardDeleteEntry(entry.id);
      removed = await result.current.emptyTrash();
      await result.current.toggleFavorite(entry.id);
      created = await result.current.createEntry();
    });
    expect(removed).toBe(0);
    expect(created).toBeUndefined();
    expect(result.current.entries).toBe(before);
    expect(error.mock.calls.map((call) => call[0])).toEqual([
      "Failed to update entry:",
      "Failed to delete entry:",
      "Failed to restore entry:",
      "Failed to permanently delete entry:",
      "Failed to empty trash:",
      "Failed to toggle favorite:",
      "Failed to create entry:",
    ]);
  });

  it("each failure is reported as a failed write of its kind, and a failed update answers false", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    resetWriteFailures();
    const told: string[] = [];
    const stop = onWriteFailure((kind) => told.push(kind));
    const entry = makeEntry({ title: "Kept" });
    const fake = installFakeEntriesApi([entry]);
    const { result } = await mountLoaded();
    const boom = () => Promise.reject(new Error("database or disk is full"));
    fake.entries.update.mockImplementation(boom);
    fake.entries.delete.mockImplementation(boom);
    fake.entries.create.mockImplementation(boom);
    const answers: boolean[] = [];
    await act(async () => {
      answers.push(await result.current.updateEntry(entry.id, { polishedText: "<p>a</p>" }));
      answers.push(await result.current.updateEntry(entry.id, { polishedText: "<p>ab</p>" }));
      answers.push(await result.current.updateEntry(entry.id, { title: "x" }));
      answers.push(await result.current.updateEntry(entry.id, { tags: '["a"]' }));
      await result.current.deleteEntry(entry.id);
      await result.current.createEntry();
    });
    expect(answers).toEqual([false, false, false, false]);
    expect(told).toEqual(["note", "title", "tags", "trash", "new-entry"]);
    fake.entries.update.mockImplementation(async () => undefined);
    let stored = false;
    await act(async () => {
      stored = await result.current.updateEntry(entry.id, { polishedText: "<p>abc</p>" });
    });
    expect(stored).toBe(true);
    stop();
    resetWriteFailures();
  });

  it("update replaces the entry with the stored row, or applies the patch when none comes back", async () => {
    const entry = makeEntry({ title: "Before" });
    const fake = installFakeEntriesApi([entry]);
    const { result } = await mountLoaded();
    await act(() => result.current.updateEntry(entry.id, { tags: '["a"]' }));
    expect(result.current.selectedEntry?.tags).toBe('["a"]');
    fake.entries.update.mockResolvedValueOnce(undefined);
    await act(() => result.current.updateEntry(entry.id, { title: "Local" }));
    expect(result.current.selectedEntry?.title).toBe("Local");
    expect(result.current.selectedEntry?.updatedAt.getTime()).toBeGreaterThan(
      entry.updatedAt.getTime(),
    );
  });

  it("favourite, permanent delete and empty trash change the list as the store did", async () => {
    const [live, trashed, selectedTrashed] = [
      makeEntry({ title: "Live" }),
      makeEntry({ title: "Trashed", status: "deleted" }),
      makeEntry({ title: "Looked at", status: "deleted" }),
    ];
    installFakeEntriesApi([live, trashed, selectedTrashed]);
    const { result } = await mountLoaded();
    await act(() => result.current.toggleFavorite(live.id));
    expect(result.current.selectedEntry?.isFavorite).toBe(true);

    act(() => result.current.selectEntry(selectedTrashed.id));
    let removed = 0;
    await act(async () => {
      removed = await result.current.emptyTrash();
    });
    expect(removed).toBe(2);
    expect(titles(result.current.entries)).toEqual(["Live"]);
    // The trashed entry that was selected is gone, so the live one is selected again.
    expect(result.current.selectedId).toBe(live.id);

    await act(() => result.current.hardDeleteEntry(live.id));
    await waitFor(() => expect(titles(result.current.entries)).toEqual(["New Entry"]));
  });
});

describe("automatic title", () => {
  beforeEach(() => {
    useSettingsStore.setState({ isInitialized: true });
  });
  afterEach(() => {
    useSettingsStore.setState({ isInitialized: false });
  });

  async function setup(title = "New Entry") {
    const entry = makeEntry({ title });
    const fake = installFakeEntriesApi([entry]);
    const view = await mountLoaded();
    return { entry, fake, result: view.result };
  }

  interface NoTitleCase {
    snippet?: string;
    initialized?: boolean;
    unknown?: boolean;
    title?: string;
  }
  it.each<[string, NoTitleCase]>([
    ["a blank snippet", { snippet: "  \n " }],
    ["settings not loaded yet", { initialized: false }],
    ["an unknown entry", { unknown: true }],
    ["a title that is not a default title", { title: "Kept by hand" }],
  ])("asks for nothing with %s", async (_, options) => {
    const { snippet = "text", initialized = true, unknown = false, title = "New Entry" } = options;
    useSettingsStore.setState({ isInitialized: initialized });
    const { entry, fake, result } = await setup(title);
    const id = unknown ? crypto.randomUUID() : entry.id;
    await act(() => result.current.requestAutoTitle(id, snippet));
    expect(fake.ai.generateTitle).not.toHaveBeenCalled();
    expect(result.current.selectedEntry?.title).toBe(title);
  });

  it("titles a default entry once with the trimmed snippet", async () => {
    const { entry, fake, result } = await setup(" Neuer Eintrag ");
    await act(() => result.current.requestAutoTitle(entry.id, "  spoken words  "));
    await act(() => result.current.requestAutoTitle(entry.id, "more words"));
    expect(fake.ai.generateTitle.mock.calls).toEqual([["spoken words"]]);
    expect(result.current.selectedEntry?.title).toBe("Generated Title");
  });

  it("asks once while a request runs", async () => {
    const { entry, fake, result } = await setup();
    let answer!: (title: string) => void;
    fake.ai.generateTitle.mockImplementationOnce(
      () => new Promise<string>((resolve) => (answer = resolve)),
    );
    let first!: Promise<void>;
    act(() => {
      first = result.current.requestAutoTitle(entry.id, "one");
    });
    await act(() => result.current.requestAutoTitle(entry.id, "two"));
    await act(async () => {
      answer("Late");
      await first;
    });
    expect(fake.ai.generateTitle).toHaveBeenCalledTimes(1);
    expect(result.current.selectedEntry?.title).toBe("Late");
  });

  it("a title typed while the request runs wins", async () => {
    const { entry, fake, result } = await setup();
    let answer!: (title: string) => void;
    fake.ai.generateTitle.mockImplementationOnce(
      () => new Promise<string>((resolve) => (answer = resolve)),
    );
    let pending!: Promise<void>;
    act(() => {
      pending = result.current.requestAutoTitle(entry.id, "words");
    });
    await act(() => result.current.updateEntry(entry.id, { title: "Typed" }));
    await act(async () => {
      answer("Generated");
      await pending;
    });
    expect(fake.entries.update).toHaveBeenCalledTimes(1);
    expect(result.current.selectedEntry?.title).toBe("Typed");
  });

  it("a title written through update ends automatic titling, even back to the default text", async () => {
    const { entry, fake, result } = await setup();
    await act(() => result.current.updateEntry(entry.id, { title: "New Entry" }));
    await act(() => result.current.requestAutoTitle(entry.id, "words"));
    expect(fake.ai.generateTitle).not.toHaveBeenCalled();
  });

  it("a failed request reaches the caller and is not repeated", async () => {
    const { entry, fake, result } = await setup();
    fake.ai.generateTitle.mockRejectedValueOnce(new Error("offline"));
    await act(async () => {
      await expect(result.current.requestAutoTitle(entry.id, "words")).rejects.toThrow("offline");
    });
    await act(() => result.current.requestAutoTitle(entry.id, "words"));
    expect(fake.ai.generateTitle).toHaveBeenCalledTimes(1);
    expect(result.current.selectedEntry?.title).toBe("New Entry");
  });

  it("a new entry made after the page loaded can be titled", async () => {
    const { fake, result } = await setup("Kept");
    let created: Awaited<ReturnType<typeof result.current.createEntry>>;
    await act(async () => {
      created = await result.current.createEntry();
    });
    await act(() => result.current.requestAutoTitle(created!.id, "words"));
    expect(fake.ai.generateTitle).toHaveBeenCalledTimes(1);
    expect(result.current.selectedEntry?.title).toBe("Generated Title");
  });
});
