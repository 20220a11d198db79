import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEditorContentStore } from "./editorContentStore";
import {
  MAX_UNSAVED_MS,
  NoteSaves,
  RETRY_FIRST_MS,
  RETRY_MAX_MS,
  SAVE_DELAY_MS,
  useUnsavedNotes,
} from "./noteSaves";

/** A writer whose answers the test gives: each write waits until it is stored or refused. */
function controlledWriter() {
  const writes: { id: string; html: string; at: number; done(stored: boolean): void }[] = [];
  const writer = (id: string, html: string) =>
    new Promise<boolean>((resolve) => writes.push({ id, html, at: Date.now(), done: resolve }));
  return { writes, writer };
}

/** A writer that answers at once: stored unless the disk is "full". */
function diskWriter() {
  const state = { full: false, stored: [] as string[], attempts: [] as number[] };
  const writer = (_id: string, html: string) => {
    state.attempts.push(Date.now());
    if (state.full) return Promise.reject(new Error("database or disk is full"));
    state.stored.push(html);
    return Promise.resolve(true);
  };
  return { state, writer };
}

const pending = () => useEditorContentStore.getState().pendingSaves;
const failed = () => useUnsavedNotes.getState().failed;

/** Advances the clock and lets settled writes run their follow-ups. */
async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
  useEditorContentStore.setState({ polishedContent: {}, pendingSaves: new Set() });
  useUnsavedNotes.setState({ failed: new Set() });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("when a note is written", () => {
  it("a pause of 1,000 ms writes the latest note once", async () => {
    const saves = new NoteSaves();
    const { state, writer } = diskWriter();
    saves.setWriter(writer);
    saves.change("a", "<p>1</p>");
    await advance(400);
    saves.change("a", "<p>12</p>");
    await advance(SAVE_DELAY_MS - 1);
    expect(state.stored).toEqual([]);
    await advance(1);
    expect(state.stored).toEqual(["<p>12</p>"]);
    expect(state.attempts).toEqual([1_400]);
    expect(pending().has("a")).toBe(false);
  });

  it("steady typing is written at most 3 s after the first unwritten change, then again 3 s later", async () => {
    const saves = new NoteSaves();
    const { state, writer } = diskWriter();
    saves.setWriter(writer);
    // A key every 200 ms for 7 s: the pause never comes.
    for (let t = 0; t < 7_000; t += 200) {
      saves.change("a", `<p>${t}</p>`);
      await advance(200);
    }
    expect(state.attempts).toEqual([MAX_UNSAVED_MS, 2 * MAX_UNSAVED_MS]);
    expect(state.stored).toEqual(["<p>2800</p>", "<p>5800</p>"]);
    // Typing stops: the rest follows after the pause.
    await advance(SAVE_DELAY_MS);
    expect(state.stored.at(-1)).toBe("<p>6800</p>");
    expect(pending().size).toBe(0);
  });

  it("each entry keeps its own timers", async () => {
    const saves = new NoteSaves();
    const { writes, writer } = controlledWriter();
    saves.setWriter(writer);
    saves.change("a", "<p>a</p>");
    await advance(500);
    saves.change("b", "<p>b</p>");
    await advance(SAVE_DELAY_MS);
    expect(writes.map((w) => [w.id, w.at])).toEqual([
      ["a", 1_000],
      ["b", 1_500],
    ]);
  });

  it("changes typed while a write is under way are written after it, not lost", async () => {
    const saves = new NoteSaves();
    const { writes, writer } = controlledWriter();
    saves.setWriter(writer);
    saves.change("a", "<p>1</p>");
    await advance(SAVE_DELAY_MS);
    saves.change("a", "<p>12</p>");
    writes[0]!.done(true);
    await advance(0);
    expect(pending().has("a")).toBe(true);
    await advance(SAVE_DELAY_MS);
    expect(writes.map((w) => w.html)).toEqual(["<p>1</p>", "<p>12</p>"]);
    writes[1]!.done(true);
    await advance(0);
    expect(pending().has("a")).toBe(false);
  });
});

describe("a failed write", () => {
  it("keeps the note unsaved, retries with a growing pause, and is cleared only by a success", async () => {
    const saves = new NoteSaves();
    const { state, writer } = diskWriter();
    saves.setWriter(writer);
    state.full = true;
    saves.change("a", "<p>typed</p>");
    await advance(SAVE_DELAY_MS);
    expect(failed().has("a")).toBe(true);
    expect(pending().has("a")).toBe(true);
    expect(saves.isUnsaved("a")).toBe(true);
    // Retries after 1, 2, 4, 8, 16, then every 30 s (to 100 s on the clock).
    await advance(99_000);
    const gaps = state.attempts.slice(1).map((t, i) => t - state.attempts[i]!);
    expect(gaps).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, RETRY_MAX_MS, RETRY_MAX_MS]);
    expect(state.stored).toEqual([]);

    state.full = false;
    await advance(RETRY_MAX_MS);
    expect(state.stored).toEqual(["<p>typed</p>"]);
    expect(failed().has("a")).toBe(false);
    expect(pending().has("a")).toBe(false);
    // Saved: no more attempts.
    const attempts = state.attempts.length;
    await advance(RETRY_MAX_MS * 2);
    expect(state.attempts.length).toBe(attempts);
  });

  it("is tried again as soon as the user types, with the newest note", async () => {
    const saves = new NoteSaves();
    const { state, writer } = diskWriter();
    saves.setWriter(writer);
    state.full = true;
    saves.change("a", "<p>1</p>");
    await advance(SAVE_DELAY_MS);
    await advance(RETRY_FIRST_MS + 500); // one retry failed; the next waits 2 s
    expect(state.attempts).toEqual([1_000, 2_000]);
    state.full = false;
    saves.change("a", "<p>12</p>");
    await advance(0);
    expect(state.attempts).toEqual([1_000, 2_000, 2_500]);
    expect(state.stored).toEqual(["<p>12</p>"]);
    expect(failed().size).toBe(0);
  });

  it("a writer that answers false or throws counts as failed", async () => {
    for (const writer of [
      () => false,
      () => {
        throw new Error("gone");
      },
    ]) {
      useUnsavedNotes.setState({ failed: new Set() });
      const saves = new NoteSaves();
      saves.setWriter(writer);
      saves.change("a", "<p>x</p>");
      await advance(SAVE_DELAY_MS);
      expect(failed().has("a")).toBe(true);
    }
  });
});

describe("writing everything now", () => {
  it("flushAll writes what is pending at once and answers what stayed unsaved", async () => {
    const saves = new NoteSaves();
    const { state, writer } = diskWriter();
    saves.setWriter(writer);
    saves.change("a", "<p>a</p>");
    await advance(300);
    expect(await saves.flushAll()).toEqual([]);
    expect(state.stored).toEqual(["<p>a</p>"]);
    // Nothing left to do afterwards.
    await advance(SAVE_DELAY_MS * 5);
    expect(state.stored).toEqual(["<p>a</p>"]);

    state.full = true;
    saves.change("b", "<p>b</p>");
    expect(await saves.flushAll()).toEqual(["b"]);
    state.full = false;
    expect(await saves.flushAll()).toEqual([]);
    expect(state.stored).toEqual(["<p>a</p>", "<p>b</p>"]);
  });

  it("flush waits for a write under way and then writes what was typed meanwhile", async () => {
    const saves = new NoteSaves();
    const { writes, writer } = controlledWriter();
    saves.setWriter(writer);
    saves.change("a", "<p>1</p>");
    await advance(SAVE_DELAY_MS);
    saves.change("a", "<p>12</p>");
    let answered: boolean | undefined;
    void saves.flush("a").then((saved) => (answered = saved)); // flush never rejects
    writes[0]!.done(true);
    await advance(0);
    expect(writes.map((w) => w.html)).toEqual(["<p>1</p>", "<p>12</p>"]);
    expect(answered).toBeUndefined();
    writes[1]!.done(true);
    await advance(0);
    expect(answered).toBe(true);
  });
});
