import {
  act,
  cleanup,
  fireEvent,
  render,
  renderHook,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

/** Stands in for the media element: records what the player asks and fires events on request. */
class FakeAudio extends EventTarget {
  // Off: a new address's metadata arrives only when a test calls metadataLoaded().
  static metadataAtOnce = true;
  currentTime = 0;
  readyState = 0;
  error: { code: number } | null = null;
  paused = true;
  readonly calls: string[] = [];
  private source: string | null = null;
  listeners = 0;

  get src() {
    return this.source ?? "";
  }
  set src(value: string) {
    this.source = value;
    this.readyState = 0;
    this.calls.push(`src ${value}`);
    if (FakeAudio.metadataAtOnce) queueMicrotask(() => this.metadataLoaded());
  }
  metadataLoaded() {
    this.readyState = 1;
    this.dispatchEvent(new Event("loadedmetadata"));
  }
  getAttribute(name: string) {
    return name === "src" ? this.source : null;
  }
  removeAttribute(name: string) {
    if (name === "src") this.source = null;
    this.readyState = 0;
    this.calls.push("clear");
  }
  load() {
    this.calls.push("load");
  }
  play() {
    this.calls.push(`play ${this.source} at ${this.currentTime}`);
    this.paused = false;
    this.dispatchEvent(new Event("play"));
    return Promise.resolve();
  }
  pause() {
    this.calls.push("pause");
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
  }
  override addEventListener(...args: Parameters<EventTarget["addEventListener"]>) {
    this.listeners += 1;
    super.addEventListener(...args);
  }
  override removeEventListener(...args: Parameters<EventTarget["removeEventListener"]>) {
    this.listeners -= 1;
    super.removeEventListener(...args);
  }
}

const media = vi.hoisted(() => ({ elements: [] as unknown[] }));
vi.mock("./audioElement", () => ({
  createAudioElement: () => {
    const element = new FakeAudio();
    media.elements.push(element);
    return element;
  },
}));

import { DeleteTakeDialog } from "./DeleteTakeDialog";
import { TakesPane, type TakesPaneProps } from "./TakesPane";
import { useAudioPlayer } from "./useAudioPlayer";
import { useEntrySegments, type Segment } from "./useEntrySegments";

const ENTRY = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const take = (id: string) => ({ id, createdAt: "2024-03-05T14:07:00.000Z" });
const segment = (
  id: string,
  fileId: string,
  start: number,
  end: number,
  text: string,
): Segment => ({
  id,
  fileId,
  start,
  end,
  text,
  audioFile: take(fileId),
});

// The third take follows a take without segments, which the list does not hold.
const SEGMENTS: Segment[] = [
  segment("s1", "take-1", 0, 2.5, "first words"),
  segment("s2", "take-1", 2.5, 5, "then more\n  on two lines"),
  segment("s3", "take-3", 4503.7, 4510, "much later"),
];

const audio = {
  resolveFileUrl: vi.fn(),
  getSegmentsForEntry: vi.fn(),
  deleteFilePhysically: vi.fn(),
};

beforeEach(() => {
  media.elements.length = 0;
  FakeAudio.metadataAtOnce = true;
  for (const fn of Object.values(audio)) fn.mockReset();
  audio.resolveFileUrl.mockImplementation(async (id: string) => `http://127.0.0.1:1/t/${id}.wav`);
  window.electronAPI = { audio } as unknown as typeof window.electronAPI;
});
afterEach(cleanup);

const element = () => media.elements[0] as FakeAudio;

function pane(props: Partial<TakesPaneProps> = {}) {
  const handlers = {
    onSeek: vi.fn(),
    onDeleteTake: vi.fn(),
    onPlay: vi.fn(),
    onPause: vi.fn(),
  };
  render(
    <TakesPane
      segments={SEGMENTS}
      activeFileId={null}
      currentTime={0}
      isPlaying={false}
      {...handlers}
      {...props}
    />,
  );
  return handlers;
}

describe("TakesPane", () => {
  it("numbers the takes that have segments and writes minutes past 59", () => {
    const handlers = pane();
    expect(
      screen.getAllByRole("region").map((region) => region.getAttribute("aria-label")),
    ).toEqual(["Take 1", "Take 2"]);
    expect(screen.getByRole("button", { name: "Seek to 75:03: much later" })).toBeTruthy();
    expect(screen.getAllByTitle("Seek to this time").map((b) => b.textContent)).toEqual([
      "00:00",
      "00:02",
      "75:03",
    ]);
    // Line breaks and blanks of a segment are kept.
    expect(screen.getByRole("button", { name: /^Seek to 00:02/ }).textContent).toBe(
      "then more\n  on two lines",
    );

    fireEvent.click(screen.getByRole("button", { name: "Delete Take 2" }));
    expect(handlers.onDeleteTake).toHaveBeenCalledWith("take-3", 2);
    fireEvent.click(screen.getAllByTitle("Seek to this time")[1]!);
    fireEvent.click(screen.getByRole("button", { name: "Seek to 75:03: much later" }));
    expect(handlers.onSeek.mock.calls).toEqual([
      ["take-1", 2.5],
      ["take-3", 4503.7],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Play Take 2" }));
    expect(handlers.onPlay).toHaveBeenCalledWith("take-3");
  });

  it("highlights the playing segment of the active take and offers Pause there only", () => {
    const handlers = pane({ activeFileId: "take-1", currentTime: 2.5, isPlaying: true });
    const highlighted = document.querySelectorAll("[data-highlighted]");
    expect([...highlighted].map((row) => row.textContent)).toEqual([
      "00:02then more\n  on two lines",
    ]);
    expect(highlighted[0]!.className).toContain("bg-transcript-highlight");
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(handlers.onPause).toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Play Take 2" })).toBeTruthy();

    cleanup();
    pane({ activeFileId: "take-1", currentTime: 2.5, isPlaying: false });
    expect(document.querySelectorAll("[data-highlighted]")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Play Take 1" })).toBeTruthy();
  });

  it("shows the empty state with the actions it is given", () => {
    const onRecord = vi.fn();
    const onImportAudio = vi.fn();
    pane({ segments: [], onRecord, onImportAudio });
    expect(screen.getByRole("heading", { name: "No recordings yet" })).toBeTruthy();
    expect(screen.getByText("Record your first session, or import an audio")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Record" }));
    fireEvent.click(screen.getByRole("button", { name: "Import audio" }));
    expect(onRecord).toHaveBeenCalled();
    expect(onImportAudio).toHaveBeenCalled();

    cleanup();
    pane({ segments: [], onPlay: undefined });
    expect(screen.queryAllByRole("button")).toHaveLength(0);
  });
});

describe("DeleteTakeDialog", () => {
  it.each([
    [2, "Delete Take 2?"],
    [0, "Delete this take?"],
  ])("take %d is titled %s", (takeNumber, title) => {
    render(
      <DeleteTakeDialog open takeNumber={takeNumber} onOpenChange={vi.fn()} onConfirm={vi.fn()} />,
    );
    expect(screen.getByRole("alertdialog", { name: title })).toBeTruthy();
    expect(
      screen.getByText(
        "This will permanently remove the audio file and its transcription segments.",
      ),
    ).toBeTruthy();
  });
});

describe("useAudioPlayer", () => {
  it("asks a take's address once, plays from where it is told, and from 0 on play", async () => {
    const { result } = renderHook(() => useAudioPlayer());
    act(() => result.current.seek("take-1", 2.5));
    await waitFor(() => expect(result.current.isPlaying).toBe(true));
    expect(result.current.activeFileId).toBe("take-1");
    expect(result.current.currentTime).toBe(2.5);
    expect(element().calls).toEqual([
      "src http://127.0.0.1:1/t/take-1.wav",
      "play http://127.0.0.1:1/t/take-1.wav at 2.5",
    ]);

    act(() => result.current.pause());
    expect(result.current.isPlaying).toBe(false);
    act(() => result.current.play("take-1"));
    expect(element().calls.at(-1)).toBe("play http://127.0.0.1:1/t/take-1.wav at 0");

    act(() => result.current.seek("take-3", 1));
    await waitFor(() => expect(element().src).toContain("take-3"));
    act(() => result.current.seek("take-1", 4));
    await waitFor(() =>
      expect(element().calls.at(-1)).toBe("play http://127.0.0.1:1/t/take-1.wav at 4"),
    );
    expect(audio.resolveFileUrl.mock.calls).toEqual([["take-1"], ["take-3"]]);
  });

  it("keeps the take active at 0 when its audio ends, and lets go of it on stop", async () => {
    const { result } = renderHook(() => useAudioPlayer());
    act(() => result.current.play("take-1"));
    await waitFor(() => expect(result.current.isPlaying).toBe(true));
    act(() => {
      element().currentTime = 3.2;
      element().dispatchEvent(new Event("timeupdate"));
    });
    expect(result.current.currentTime).toBe(3.2);
    act(() => {
      element().dispatchEvent(new Event("ended"));
    });
    expect(result.current).toMatchObject({
      activeFileId: "take-1",
      currentTime: 0,
      isPlaying: false,
    });
    expect(element().currentTime).toBe(0);

    act(() => result.current.stop());
    expect(result.current).toMatchObject({ activeFileId: null, currentTime: 0 });
    expect(element().calls.slice(-3)).toEqual(["pause", "clear", "load"]);
    expect(element().getAttribute("src")).toBeNull();
  });

  it("seeks and plays a take just loaded only once its metadata is known", async () => {
    FakeAudio.metadataAtOnce = false;
    const { result, unmount } = renderHook(() => useAudioPlayer());
    act(() => result.current.seek("take-1", 2.5));
    await waitFor(() => expect(element().calls).toEqual(["src http://127.0.0.1:1/t/take-1.wav"]));
    // A later seek into the same take while its metadata is on the way replaces the first.
    act(() => result.current.seek("take-1", 4));
    expect(element().currentTime).toBe(0);
    act(() => element().metadataLoaded());
    expect(element().calls.slice(1)).toEqual(["play http://127.0.0.1:1/t/take-1.wav at 4"]);
    expect(result.current.isPlaying).toBe(true);

    // A pause before the metadata arrives holds: nothing plays after it.
    act(() => result.current.seek("take-3", 1));
    await waitFor(() => expect(element().src).toContain("take-3"));
    act(() => result.current.pause());
    const before = element().calls.length;
    act(() => element().metadataLoaded());
    expect(element().calls.slice(before)).toEqual([]);

    act(() => result.current.seek("take-1", 0));
    await waitFor(() => expect(element().src).toContain("take-1"));
    unmount();
    expect(element().listeners).toBe(0);
  });

  it("drops an address that arrives after a later seek", async () => {
    let answerFirst!: (url: string) => void;
    audio.resolveFileUrl.mockImplementationOnce(
      () => new Promise<string>((resolve) => (answerFirst = resolve)),
    );
    const { result } = renderHook(() => useAudioPlayer());
    act(() => result.current.seek("take-1", 0));
    act(() => result.current.seek("take-3", 7));
    await waitFor(() => expect(result.current.isPlaying).toBe(true));
    await act(async () => answerFirst("http://127.0.0.1:1/t/late.wav"));
    expect(element().calls).toEqual([
      "src http://127.0.0.1:1/t/take-3.wav",
      "play http://127.0.0.1:1/t/take-3.wav at 7",
    ]);
    expect(result.current.activeFileId).toBe("take-3");
  });

  it("a second seek into a take whose address is on its way never plays the previous take", async () => {
    const { result } = renderHook(() => useAudioPlayer());
    act(() => result.current.play("take-1"));
    await waitFor(() => expect(result.current.isPlaying).toBe(true));
    let answer!: (url: string) => void;
    audio.resolveFileUrl.mockImplementationOnce(
      () => new Promise<string>((resolve) => (answer = resolve)),
    );
    const before = element().calls.length;
    act(() => result.current.seek("take-3", 0));
    act(() => result.current.seek("take-3", 5));
    await act(async () => answer("http://127.0.0.1:1/t/take-3.wav"));
    await waitFor(() => expect(element().src).toContain("take-3"));
    const after = element().calls.slice(before);
    expect(after.filter((call) => call.includes("take-1"))).toEqual([]);
    expect(after.at(0)).toBe("pause");
    expect(result.current.activeFileId).toBe("take-3");
  });

  it("plays nothing without an address, logs playback errors, and cleans up on unmount", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    audio.resolveFileUrl.mockResolvedValueOnce(null);
    const { result, unmount } = renderHook(() => useAudioPlayer());
    act(() => result.current.seek("gone", 1));
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith("Could not resolve audio URL for file gone"),
    );
    expect(result.current.activeFileId).toBe("gone");
    expect(element().calls).toEqual([]);

    act(() => result.current.play("take-1"));
    await waitFor(() => expect(result.current.isPlaying).toBe(true));
    element().error = { code: 4 };
    act(() => {
      element().dispatchEvent(new Event("error"));
    });
    expect(log).toHaveBeenCalledWith("Audio playback error:", { code: 4 });
    expect(result.current.isPlaying).toBe(false);

    unmount();
    expect(element().listeners).toBe(0);
    expect(element().calls.slice(-3)).toEqual(["pause", "clear", "load"]);
  });
});

/** The entry page's wiring of the pane, the player, the segments and the dialog. */
function EntryTakes({ entryId }: { entryId: string | null }) {
  const player = useAudioPlayer();
  const { segments, onDeleteTake, deleteDialog } = useEntrySegments(entryId, player);
  return (
    <>
      <TakesPane
        segments={segments}
        onSeek={player.seek}
        onDeleteTake={onDeleteTake}
        activeFileId={player.activeFileId}
        currentTime={player.currentTime}
        isPlaying={player.isPlaying}
        onPlay={player.play}
        onPause={player.pause}
      />
      <DeleteTakeDialog {...deleteDialog} />
    </>
  );
}

describe("deleting a take", () => {
  const order: string[] = [];
  beforeEach(() => {
    order.length = 0;
    let rows = SEGMENTS;
    audio.getSegmentsForEntry.mockImplementation(async (id: string) => {
      order.push(`load ${id}`);
      return rows;
    });
    audio.deleteFilePhysically.mockImplementation(async (id: string) => {
      order.push(`delete ${id}`);
      rows = rows.filter((row) => row.fileId !== id);
      return true;
    });
  });

  it("stops the playing take, deletes it, then loads the list again", async () => {
    render(<EntryTakes entryId={ENTRY} />);
    fireEvent.click(await screen.findByRole("button", { name: "Play Take 1" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy());
    element().pause = () => order.push("player stopped");

    fireEvent.click(screen.getByRole("button", { name: "Delete Take 1" }));
    fireEvent.click(
      within(await screen.findByRole("alertdialog", { name: "Delete Take 1?" })).getByRole(
        "button",
        { name: "Delete take" },
      ),
    );
    await waitFor(() => expect(screen.getAllByRole("region")).toHaveLength(1));
    expect(order).toEqual([`load ${ENTRY}`, "player stopped", "delete take-1", `load ${ENTRY}`]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("region", { name: "Take 1" }).textContent).toContain("much later");
  });

  it("shows a failure in an alert and keeps the list", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const failure = new Error("database is locked");
    audio.deleteFilePhysically.mockRejectedValue(failure);
    render(<EntryTakes entryId={ENTRY} />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete Take 2" }));
    fireEvent.click(await screen.findByRole("button", { name: "Delete take" }));
    await waitFor(() =>
      expect(alert).toHaveBeenCalledWith("Failed to delete Take 2. Please try again."),
    );
    expect(log).toHaveBeenCalledWith("Failed to delete take:", failure);
    expect(order).toEqual([`load ${ENTRY}`]);
    expect(screen.getAllByRole("region")).toHaveLength(2);
    // The player was not playing that take, so nothing was stopped.
    expect(media.elements).toHaveLength(0);
  });

  it("cancel keeps the take; a failed load or no entry shows the empty state", async () => {
    render(<EntryTakes entryId={ENTRY} />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete Take 1" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(audio.deleteFilePhysically).not.toHaveBeenCalled();

    cleanup();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("no such table");
    audio.getSegmentsForEntry.mockRejectedValue(failure);
    render(<EntryTakes entryId={ENTRY} />);
    await waitFor(() => expect(log).toHaveBeenCalledWith("Failed to load segments:", failure));
    expect(screen.getByRole("heading", { name: "No recordings yet" })).toBeTruthy();

    cleanup();
    audio.getSegmentsForEntry.mockClear();
    render(<EntryTakes entryId={null} />);
    expect(screen.getByRole("heading", { name: "No recordings yet" })).toBeTruthy();
    expect(audio.getSegmentsForEntry).not.toHaveBeenCalled();
  });
});
