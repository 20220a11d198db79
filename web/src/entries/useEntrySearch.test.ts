import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeEntriesApi } from "./testing/fakeEntriesApi";
import { useEntrySearch } from "./useEntrySearch";

type Hit = { entryId: string; snippet: string };

describe("entry search", () => {
  let search: ReturnType<typeof installFakeEntriesApi>["entries"]["search"];
  // Answers held until the test releases them, by query.
  let answers: Map<string, { resolve: (hits: Hit[]) => void; reject: (e: unknown) => void }>;

  beforeEach(() => {
    vi.useFakeTimers();
    search = installFakeEntriesApi().entries.search;
    answers = new Map();
    search.mockImplementation(
      (query: string) =>
        new Promise<Hit[]>((resolve, reject) => answers.set(query, { resolve, reject })),
    );
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const answer = async (query: string, hits: Hit[]) => {
    await act(async () => answers.get(query)!.resolve(hits));
  };

  it("sends one search for the last text, 250 ms after the last change", async () => {
    const { result } = renderHook(() => useEntrySearch());
    act(() => result.current.onSearchQueryChange("ab"));
    act(() => vi.advanceTimersByTime(200));
    act(() => result.current.onSearchQueryChange(" abc "));
    act(() => vi.advanceTimersByTime(249));
    expect(search).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(search.mock.calls).toEqual([["abc"]]);
    await answer("abc", [{ entryId: "e1", snippet: "…abc…" }]);
    expect(result.current.searchSnippets).toEqual({ e1: "…abc…" });
    // The text stays with its results, as typed, for a search box shown again.
    expect(result.current.searchText).toBe(" abc ");
  });

  it("clearing the box clears the snippets at once and cancels the pending search", async () => {
    const { result } = renderHook(() => useEntrySearch());
    act(() => result.current.onSearchQueryChange("milk"));
    act(() => vi.advanceTimersByTime(250));
    await answer("milk", [{ entryId: "e1", snippet: "milk" }]);
    act(() => result.current.onSearchQueryChange("milk t"));
    act(() => result.current.onSearchQueryChange("   "));
    expect(result.current.searchSnippets).toBeNull();
    act(() => vi.advanceTimersByTime(1000));
    expect(search).toHaveBeenCalledTimes(1);
  });

  it("drops a late answer to an older text", async () => {
    const { result } = renderHook(() => useEntrySearch());
    act(() => result.current.onSearchQueryChange("ab"));
    act(() => vi.advanceTimersByTime(250));
    act(() => result.current.onSearchQueryChange("abc"));
    act(() => vi.advanceTimersByTime(250));
    await answer("abc", [{ entryId: "new", snippet: "abc" }]);
    await answer("ab", [{ entryId: "old", snippet: "ab" }]);
    expect(result.current.searchSnippets).toEqual({ new: "abc" });
  });

  it("a failed search is logged and keeps the last snippets", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useEntrySearch());
    act(() => result.current.onSearchQueryChange("ab"));
    act(() => vi.advanceTimersByTime(250));
    await answer("ab", [{ entryId: "e1", snippet: "ab" }]);
    act(() => result.current.onSearchQueryChange("abc"));
    act(() => vi.advanceTimersByTime(250));
    await act(async () => answers.get("abc")!.reject(new Error("database is locked")));
    expect(error).toHaveBeenCalledWith("Failed to search entries:", expect.any(Error));
    expect(result.current.searchSnippets).toEqual({ e1: "ab" });
  });

  it("a search still waiting is cancelled when the hook unmounts", () => {
    const { result, unmount } = renderHook(() => useEntrySearch());
    act(() => result.current.onSearchQueryChange("abc"));
    unmount();
    vi.advanceTimersByTime(1000);
    expect(search).not.toHaveBeenCalled();
  });
});
