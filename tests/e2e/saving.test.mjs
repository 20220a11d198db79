// Nothing typed is lost: the note is written while typing goes on, so a killed program loses at most the
// last seconds; an orderly Quit writes what is pending first; and a write that fails (a full disk) is
// shown, kept, tried again until space returns, and makes a Quit ask first.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, describe, test } from "node:test";
import { launch, repoRoot, screenshot } from "./harness.mjs";
import {
  dismissToasts,
  focusNoteEnd,
  keys,
  shownTitle,
  storedEntries,
  waitFor,
  waitForToast,
} from "./entry-page-support.mjs";
import { launchReady, waitForInbox } from "./ready.mjs";

// The bound on what a crash may take, and room for a loaded machine's timers and key delivery.
const UNSAVED_BOUND_MS = 3_000;
const SLACK_MS = 2_000;

const textOf = (html) =>
  (html ?? "")
    .replace(/<[^>]*>/g, " ")
    .replace(/\s+/g, " ")
    .trim();

/** The id of the entry shown (its title may change: a typed note can get a title from the model). */
async function shownEntryId(app) {
  const entry = await waitFor(async () => {
    const title = await shownTitle(app);
    return title !== null && (await storedEntries(app)).find((e) => e.title === title);
  }, "an entry shown");
  return entry.id;
}

/** The stored note of an entry, as text. */
async function storedNoteOf(app, id) {
  const entry = (await storedEntries(app)).find((e) => e.id === id);
  return textOf(entry?.polishedText);
}

async function waitForProgramEnd(app, ms = 15_000) {
  await waitFor(() => app.programPids().length === 0, "the program ended", ms);
}

/** Starts the program again on the same folders and waits for the inbox. */
async function restart(app) {
  const again = await launch({ dirs: app.dirs });
  await waitForInbox(again);
  await waitFor(async () => (await shownTitle(again)) !== null, "an entry shown");
  return again;
}


/** Ends the program, takes away the mount under its data folder (if the start got that far), then the folder. */
async function closeAndUnmount(app, databaseDir) {
  await app?.close({ keepDirs: true });
  if (databaseDir) {
    try {
      execFileSync("umount", [databaseDir]);
    } catch {
      // Not mounted (the start failed before).
    }
  }
  if (app) fs.rmSync(app.dirs.root, { recursive: true, force: true });
}
describe("saving while typing", { timeout: 240_000 }, () => {
  const open = new Set();
  after(async () => {
    for (const app of open) await app.close();
  });

  test("kill -9 while typing steadily loses at most the last 3 s of typing", async () => {
    const app = await launchReady();
    open.add(app);
    const id = await shownEntryId(app);
    await focusNoteEnd(app);
    // Numbered words, each sent on its own: the stored note tells which were typed when.
    const sentAt = [];
    const started = Date.now();
    for (let i = 0; Date.now() - started < 9_000; i += 1) {
      await keys(app, `w${i} `);
      sentAt.push(Date.now());
    }
    const pids = app.programPids();
    assert.ok(pids.length > 0);
    for (const pid of pids) process.kill(pid, "SIGKILL");
    const killedAt = Date.now();
    await waitForProgramEnd(app);
    await app.close({ keepDirs: true });
    open.delete(app);

    const again = await restart(app);
    open.add(again);
    const words = (await storedNoteOf(again, id)).split(" ").filter(Boolean);
    // What is stored is what was typed, in order, up to some word (the last one perhaps cut short).
    words.forEach((word, i) => assert.ok(`w${i}`.startsWith(word), `stored word ${i}: ${word}`));
    const whole = words.filter((word, i) => word === `w${i}`).length;
    const missingFrom = whole; // the first word not stored whole
    assert.ok(missingFrom > 0, "nothing of 9 s of typing was stored");
    if (missingFrom < sentAt.length) {
      // Typed before this moment and still lost: more than the bound allows.
      const lostSince = killedAt - sentAt[missingFrom - 1];
      assert.ok(
        lostSince <= UNSAVED_BOUND_MS + SLACK_MS,
        `typing of the last ${lostSince} ms before the kill was lost (${sentAt.length - missingFrom} of ${sentAt.length} words)`,
      );
    }
    await again.close();
    open.delete(again);
  });

  // Each way of ending the program that the user (or the session) takes.
  const endings = [
    ["the Quit item", (app) => app.invoke("test_activate_menu", { id: "quit" }).catch(() => {})],
    ["closing the window", (app) => app.invoke("test_activate_menu", { id: "close-window" }).catch(() => {})],
    ["a termination signal", (app) => app.programPids().forEach((pid) => process.kill(pid, "SIGTERM"))],
  ];
  for (const [way, end] of endings) {
    test(`an orderly end right after typing loses nothing: ${way}`, async () => {
      const app = await launchReady();
      open.add(app);
      const id = await shownEntryId(app);
      await focusNoteEnd(app);
      await keys(app, "typed just before quitting");
      // At once: the note's own pause has not passed yet.
      await end(app);
      await waitForProgramEnd(app);
      await app.close({ keepDirs: true });
      open.delete(app);

      const again = await restart(app);
      open.add(again);
      assert.equal(await storedNoteOf(again, id), "typed just before quitting");
      await again.close();
      open.delete(again);
    });
  }
});

/** The header with its "Not saved" mark, in both themes at the usual and the smallest size, for a look. */
async function shootMarker(app) {
  const shots = path.join(repoRoot, "build", "screens");
  fs.mkdirSync(shots, { recursive: true });
  for (const dark of [false, true]) {
    await app.inPage(async (on) => document.documentElement.classList.toggle("dark", on), dark);
    for (const [name, width, height] of [
      ["1024x700", 1024, 700],
      ["640x480", 640, 480],
    ]) {
      await app.driver.manage().window().setRect({ width, height });
      // Taken once the page has the new width and has painted twice since.
      await app.inPage(async (w) => {
        for (let i = 0; i < 100 && window.innerWidth !== w; i += 1)
          await new Promise((r) => setTimeout(r, 20));
        for (let i = 0; i < 2; i += 1) await new Promise((r) => requestAnimationFrame(r));
        await new Promise((r) => setTimeout(r, 300));
      }, width);
      const png = await screenshot(app);
      fs.writeFileSync(
        path.join(shots, `saving-not-saved-${dark ? "dark" : "light"}-${name}.png`),
        Buffer.from(png, "base64"),
      );
    }
  }
  await app.inPage(async () => document.documentElement.classList.remove("dark"));
}

// A small file system of its own for the database folder, which a filler file can make full.
const isRoot = process.getuid?.() === 0;

describe("a full disk", { timeout: 240_000, skip: !isRoot && "mounting a small file system needs root" }, () => {
  let app;
  let databaseDir;
  let answers;
  let dialogLog;
  const filler = () => path.join(databaseDir, "filler");

  after(() => closeAndUnmount(app, databaseDir));

  /** Fills the file system to the last block. */
  function fillDisk() {
    const fd = fs.openSync(filler(), "a");
    const block = Buffer.alloc(64 * 1024, 1);
    try {
      for (;;) fs.writeSync(fd, block);
    } catch (error) {
      if (error.code !== "ENOSPC") throw error;
    }
    try {
      for (;;) fs.writeSync(fd, block.subarray(0, 512));
    } catch (error) {
      if (error.code !== "ENOSPC") throw error;
    } finally {
      fs.closeSync(fd);
    }
  }

  const dialogs = () =>
    fs.existsSync(dialogLog)
      ? fs
          .readFileSync(dialogLog, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((line) => JSON.parse(line))
      : [];

  const notSavedShown = (app) =>
    app.inPage(async () => document.querySelector("[data-testid='note-not-saved']")?.textContent ?? null);

  test("a note typed on a full disk is shown as failed, kept, saved once space returns, and Quit asks meanwhile", async () => {
    app = await launchReady({
      env: (dirs) => {
        answers = path.join(dirs.root, "answers.jsonl");
        dialogLog = path.join(dirs.root, "dialogs.jsonl");
        fs.writeFileSync(answers, "");
        return { MARGLETS_TEST_DIALOG_ANSWERS: answers, MARGLETS_TEST_DIALOG_LOG: dialogLog };
      },
      prepare: (dirs) => {
        databaseDir = path.join(dirs.dataDir, "database");
        fs.mkdirSync(databaseDir, { recursive: true });
        execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m", "tmpfs", databaseDir]);
      },
    });
    const id = await shownEntryId(app);
    await focusNoteEnd(app);
    await keys(app, "first ");
    await waitFor(async () => (await storedNoteOf(app, id)) === "first", "the first words stored");
    // The title the question names: the model may have given the entry one by now.
    await waitFor(async () => (await shownTitle(app)) !== "New Entry", "a title from the model", 30_000).catch(() => {});

    fillDisk();
    await dismissToasts(app);
    await keys(app, "words on a full disk");
    const toast = await waitForToast(app, /Could not save the note\./);
    assert.match(toast, /full/i, "the toast gives the cause");
    await waitFor(async () => (await notSavedShown(app)) === "Not saved", "marked not saved");
    // More typing while the disk stays full: still one toast, the note still held.
    await keys(app, " more");
    await waitFor(async () => (await notSavedShown(app)) === "Not saved", "still marked");
    const toasts = await app.inPage(
      async () => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent),
    );
    assert.equal(toasts.filter((t) => /Could not save the note\./.test(t)).length, 1);
    assert.equal(await storedNoteOf(app, id), "first");
    await shootMarker(app);

    // Quit asks while the note is unsaved; "Cancel" (an empty answer) keeps the program.
    fs.writeFileSync(answers, "\n");
    await app.invoke("test_activate_menu", { id: "quit" });
    const question = await waitFor(
      () => dialogs().find((d) => d.dialog === "choice"),
      "the quit question",
    );
    const title = (await storedEntries(app)).find((e) => e.id === id).title;
    assert.equal(question.message, `The note of \u201c${title}\u201d could not be saved.`);
    assert.deepEqual(question.buttons, ["Quit anyway", "Cancel"]);
    assert.ok(app.programPids().length > 0, "the program still runs after Cancel");
    assert.equal((await app.invoke("user_data_dir", {})).ok, true);

    // Space returns: the held note is written by the next retry, without further typing.
    fs.rmSync(filler());
    await waitFor(
      async () => (await storedNoteOf(app, id)) === "first words on a full disk more",
      "the note stored once space returned",
      45_000,
    );
    await waitFor(async () => (await notSavedShown(app)) === null, "the mark gone");

    // Nothing unsaved now: Quit ends the program without a question.
    const asked = dialogs().length;
    await app.invoke("test_activate_menu", { id: "quit" }).catch(() => {});
    await waitForProgramEnd(app);
    assert.equal(dialogs().length, asked);
  });
});

describe("a read-only data folder", { timeout: 180_000, skip: !isRoot && "a read-only mount needs root" }, () => {
  let app;
  let databaseDir;
  after(() => closeAndUnmount(app, databaseDir));

  test("a start on a read-only data folder says so, once", async () => {
    const first = await launchReady();
    const { dirs } = first;
    await first.close({ keepDirs: true });
    databaseDir = path.join(dirs.dataDir, "database");
    execFileSync("mount", ["--bind", databaseDir, databaseDir]);
    execFileSync("mount", ["-o", "remount,bind,ro", databaseDir]);
    app = await launch({ dirs });
    await waitForInbox(app);
    await waitForToast(app, /The data folder is read-only\./);
    // Nothing else repeats it while the page runs.
    await waitFor(async () => (await shownTitle(app)) !== null, "an entry shown");
    const toasts = await app.inPage(
      async () => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent),
    );
    assert.equal(toasts.filter((t) => /read-only/.test(t)).length, 1);
  });
});
