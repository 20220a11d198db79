import { act, cleanup, render } from "@testing-library/react";
import fs from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EntriesContextValue } from "../entries/context";
import {
  flush,
  startNativeTranscription,
  type NativeTranscription,
} from "./testing/nativeTranscription";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts, Toaster: () => null }));

const SEGMENTS = [{ start: 0, end: 2, text: " hello world this is a test" }];

let t: NativeTranscription;
let shell: { entries: EntriesContextValue; importAudioFiles(): Promise<void> };

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  toasts.error.mockClear();
  toasts.success.mockClear();
  t = await startNativeTranscription();
  // The page preloads the Markdown converter once its first screen is up (this page's modules are new).
  await (await import("../ai/markdown")).loadMarkdown();
  await t.useModel("local");
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  t.fake.dispose();
  vi.restoreAllMocks();
});

const settle = () => act(() => flush(30));

/** The app shell's part of the page, mounted over what the database holds now. */
async function mountShell() {
  const { installCompatibilityLayer } = await import("../compat");
  installCompatibilityLayer();
  const { EntryProvider, useEntries } = await import("../entries/context");
  const { useAudioImport } = await import("./useAudioImport");
  const { useBackgroundTranscriptionEvents } = await import("./useTranscriptionEvents");
  // What the app shell mounts: the import and, with no entry page, the event handling.
  function Shell() {
    const entries = useEntries();
    const { importAudioFiles } = useAudioImport();
    useBackgroundTranscriptionEvents({
      getEntry: (id) => entries.entries.find((entry) => entry.id === id),
      updateEntry: entries.updateEntry,
    });
    shell = { entries, importAudioFiles };
    return null;
  }
  render(
    <EntryProvider>
      <Shell />
    </EntryProvider>,
  );
  await settle();
}

function chooseFiles(...names: string[]) {
  const paths = names.map((name) => {
    const file = path.join(t.fake.dir, "picked", name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.alloc(32, 7));
    return file;
  });
  t.fake.commands.set("plugin:dialog|open", () => paths);
}

const entryNamed = (id: string) => shell.entries.entries.find((entry) => entry.id === id)!;

describe("importing audio files", () => {
  beforeEach(mountShell);

  it("creates an entry per file, reports refusals, and transcribes the rest one after another", async () => {
    chooseFiles("Talk.MP3", "notes.txt", "b.flac");
    await act(() => shell.importAudioFiles());
    await settle();

    const created = shell.entries.entries.slice(0, 3).reverse();
    expect(created.map((entry) => entry.status)).toEqual(["processing", "error", "processing"]);
    expect(toasts.error).toHaveBeenCalledWith("Audio import failed", {
      description: "notes.txt: Unsupported format: .txt",
      duration: 7000,
      id: "audio-import-error",
    });
    expect(toasts.success).toHaveBeenCalledWith("Audio import started", {
      description: "2 files are queued for transcription.",
      duration: 4500,
      id: "audio-import-started",
    });
    // One run at a time: the second file waits for the first.
    expect(t.runs.map((run) => run.entryId)).toEqual([created[0]!.id]);
    const [first, , second] = created as [(typeof created)[0], unknown, (typeof created)[0]];

    t.emit({
      type: "status",
      entryId: first.id,
      fileId: t.runs[0]!.fileId,
      message: "transcribing",
      progress: 40,
    });
    await settle();
    const { useTranscriptionProgressStore } = await import("./progressStore");
    expect(useTranscriptionProgressStore.getState().entries[first.id]?.progress).toBe(40);

    t.emit({
      type: "success",
      entryId: first.id,
      fileId: t.runs[0]!.fileId,
      result: { text: "hello world this is a test", segments: SEGMENTS },
    });
    await settle();
    expect(entryNamed(first.id)).toMatchObject({
      status: "done",
      polishedText: "<p>hello world this is a test</p>",
      rawTextCache: "hello world this is a test",
    });
    expect(useTranscriptionProgressStore.getState().entries[first.id]).toBeUndefined();
    expect(t.runs.map((run) => run.entryId)).toEqual([first.id, second.id]);
  });

  it("a run that never ends frees the queue after 600 s; its late result is still saved", async () => {
    chooseFiles("a.wav", "b.wav");
    await act(() => shell.importAudioFiles());
    await settle();
    const [first, second] = shell.entries.entries.slice(0, 2).reverse() as [
      EntriesContextValue["entries"][number],
      EntriesContextValue["entries"][number],
    ];
    expect(t.runs).toHaveLength(1);

    await act(async () => vi.advanceTimersByTime(599_999));
    await settle();
    expect(t.runs).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(entryNamed(first.id).status).toBe("error");
    expect(t.runs.map((run) => run.entryId)).toEqual([first.id, second.id]);

    t.emit({
      type: "success",
      entryId: first.id,
      fileId: t.runs[0]!.fileId,
      result: { text: "late words", segments: [{ start: 0, end: 1, text: "late words" }] },
    });
    await settle();
    const stored = await t.page.EntriesService.getById(first.id);
    expect(stored?.rawTextCache).toBe("late words");
    expect(entryNamed(first.id)).toMatchObject({ status: "done", rawTextCache: "late words" });

    t.emit({
      type: "error",
      entryId: second.id,
      fileId: t.runs[1]!.fileId,
      error: "Whisper.cpp exited with exit status: 3: ",
    });
    await settle();
    expect(entryNamed(second.id).status).toBe("error");
    expect(toasts.error).toHaveBeenCalledWith("Transcription failed", {
      description: "Whisper.cpp exited with exit status: 3: ",
      duration: 7000,
      id: `transcription-error-${second.id}`,
    });
    // The imported file stays for another try.
    expect(await t.page.AudioFilesService.getAudioFilesForEntry(second.id)).toHaveLength(1);
  });

  it("a cancelled dialog imports nothing; one file says so", async () => {
    t.fake.commands.set("plugin:dialog|open", () => null);
    await act(() => shell.importAudioFiles());
    expect(toasts.success).not.toHaveBeenCalled();
    chooseFiles("one.ogg");
    await act(() => shell.importAudioFiles());
    await settle();
    expect(toasts.success).toHaveBeenCalledWith(
      "Audio import started",
      expect.objectContaining({ description: "The selected file is queued for transcription." }),
    );
    expect(toasts.error).not.toHaveBeenCalled();
  });
});

describe("entries left processing when the program ended", () => {
  it("become failed at the first load with their takes kept; other entries stay as they are", async () => {
    const cutOff = await t.newEntry({ title: "Cut off", status: "processing" });
    const take = await t.addTake(cutOff);
    const others = await Promise.all(
      (["done", "error", "deleted"] as const).map((status) => t.newEntry({ status })),
    );
    await mountShell();

    expect(entryNamed(cutOff)).toMatchObject({ title: "Cut off", status: "error" });
    expect((await t.page.EntriesService.getById(cutOff))?.status).toBe("error");
    expect(await t.page.AudioFilesService.getAudioFilesForEntry(cutOff)).toHaveLength(1);
    expect(fs.existsSync(take.file)).toBe(true);
    for (const [i, status] of (["done", "error", "deleted"] as const).entries()) {
      expect(entryNamed(others[i]!).status).toBe(status);
    }
    // Failed, not a new failure: no toast.
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it("a run of this page load is never taken for one: an import, and a run on a stored take", async () => {
    await mountShell();
    chooseFiles("a.wav");
    await act(() => shell.importAudioFiles());
    await settle();
    const imported = shell.entries.entries[0]!.id;
    // An entry marked processing behind the page's back whose run this page starts.
    const stored = await t.newEntry({ status: "processing" });
    const { fileId, path: takePath } = await t.addTake(stored);
    void t.transcriptionService.run(takePath, stored, { fileId, persist: true }); // never rejects
    await settle();

    // The entries load anew in a fresh provider while both runs go on.
    cleanup();
    await mountShell();
    expect(entryNamed(imported).status).toBe("processing");
    expect(entryNamed(stored).status).toBe("processing");
    expect((await t.page.EntriesService.getById(imported))?.status).toBe("processing");

    t.emit({
      type: "success",
      entryId: imported,
      fileId: t.runs[0]!.fileId,
      result: { text: "hello world this is a test", segments: SEGMENTS },
    });
    await settle();
    expect(entryNamed(imported).status).toBe("done");
    expect(entryNamed(stored).status).toBe("processing");
  });

  it("a refused write still shows the entry as failed and leaves the row for the next start", async () => {
    const cutOff = await t.newEntry({ status: "processing" });
    t.fake.refuseWrites("entries", "UPDATE", "NEW.status = 'error'");
    await mountShell();
    expect(entryNamed(cutOff).status).toBe("error");
    expect((await t.page.EntriesService.getById(cutOff))?.status).toBe("processing");
    expect(console.error).toHaveBeenCalledWith("Failed to update entry:", expect.anything());
  });
});
