// Nothing outside the data folder is touched through a planted link, the page reaches outside files only
// through what the open dialog gave it, and a run killed mid-import leaves no converted audio behind.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch, waitFor, writeLongAudio } from "./harness.mjs";
import { launchReady, waitForInbox } from "./ready.mjs";

/** Every item below `root` (links not followed): its kind and its bytes. */
function snapshot(root) {
  const out = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const key = path.relative(root, full);
      const stat = fs.lstatSync(full);
      if (stat.isSymbolicLink()) out[key] = `link to ${fs.readlinkSync(full)}`;
      else if (stat.isDirectory()) {
        out[key] = "folder";
        walk(full);
      } else out[key] = fs.readFileSync(full).toString("base64");
    }
  };
  walk(root);
  return out;
}

const conversionsIn = (dir) =>
  fs.readdirSync(dir).filter((name) => name.startsWith("marglets-convert-"));

describe("data safety", { timeout: 600_000 }, () => {
  let app;
  let answers;
  const env = (d) => {
    answers = path.join(d.root, "answers.jsonl");
    if (!fs.existsSync(answers)) fs.writeFileSync(answers, "");
    fs.mkdirSync(path.join(d.root, "tmp"), { recursive: true });
    return {
      TMPDIR: path.join(d.root, "tmp"),
      MARGLETS_TEST_DIALOG_ANSWERS: answers,
    };
  };

  before(async () => {
    app = await launchReady({ env });
  });
  after(async () => {
    await app?.close();
  });

  test("a link planted under entries/ is refused by every entry-folder command; the outside stays as it was", async () => {
    const { root, dataDir } = app.dirs;
    const id = crypto.randomUUID();
    const outside = path.join(root, "outside");
    fs.mkdirSync(path.join(outside, id), { recursive: true });
    for (const dir of [outside, path.join(outside, id)]) {
      fs.writeFileSync(path.join(dir, "f.wav"), "outside take");
      fs.writeFileSync(path.join(dir, "notes.txt"), "private");
    }
    const before = snapshot(outside);
    const source = path.join(root, "picked.mp3");
    fs.writeFileSync(source, "picked audio");
    fs.appendFileSync(answers, `${JSON.stringify(source)}\n`);
    assert.deepEqual(await app.invoke("plugin:dialog|open", { options: {} }), {
      ok: true,
      value: source,
    });
    const saved = await app.invoke("files_save_temp_audio", {
      bytes: [1, 2, 3],
      extension: "wav",
    });
    assert.equal(saved.ok, true);
    const recording = saved.value;

    const entries = path.join(dataDir, "entries");
    const aside = path.join(root, "entries-aside");
    const layouts = [
      ["the entry folder", path.join(entries, id)],
      ["the entries folder", entries],
    ];
    for (const [what, link] of layouts) {
      if (link === entries) fs.renameSync(entries, aside);
      fs.symlinkSync(outside, link);
      try {
        const isLink = `${link} is a symbolic link`;
        const take = `./entries/${id}/f.wav`;
        const dotted = path.join(entries, id, "f.wav") + "/.";
        const escapes = (p) => `Audio path escapes entries directory: ${p}`;
        const cases = [
          [
            "files_ensure_entry_dir",
            { entryId: id },
            `Failed to create entry dir: ${isLink}`,
          ],
          [
            "files_list_entry_wav_files",
            { entryId: id },
            `Failed to read entry dir: ${isLink}`,
          ],
          [
            "files_delete_entry_dir",
            { entryId: id },
            `Failed to delete entry dir: ${isLink}`,
          ],
          [
            "files_move_temp_into_entry",
            { tempPath: recording, entryId: id, filename: "f.wav" },
            `Failed to create entry dir: ${isLink}`,
          ],
          [
            "files_copy_into_entry",
            { sourcePath: source, entryId: id, filename: "f.wav" },
            `Failed to create entry dir: ${isLink}`,
          ],
          ["files_stat_entry_audio", { audioPath: take }, escapes(take)],
          ["files_read_entry_audio", { audioPath: take }, escapes(take)],
          ["files_read_entry_audio", { audioPath: dotted }, escapes(dotted)],
          ["files_delete_entry_audio", { audioPath: take }, escapes(take)],
          [
            "transcribe_convert_to_wav",
            { fileKind: "entry", path: take },
            escapes(take),
          ],
        ];
        for (const [command, args, error] of cases) {
          assert.deepEqual(
            await app.invoke(command, args),
            { ok: false, error },
            `${what}: ${command}`,
          );
        }
        assert.deepEqual(snapshot(outside), before, what);
        assert.ok(fs.existsSync(recording), "the recording stays where it was");
      } finally {
        fs.unlinkSync(link);
        if (link === entries) fs.renameSync(aside, entries);
      }
    }
  });

  test("files_copy_into_entry copies an outside file only once the open dialog returned it", async () => {
    const id = crypto.randomUUID();
    const source = path.join(app.dirs.root, "elsewhere.mp3");
    fs.writeFileSync(source, "audio from elsewhere");
    const copy = () =>
      app.invoke("files_copy_into_entry", {
        sourcePath: source,
        entryId: id,
        filename: "a.mp3",
      });
    assert.deepEqual(await copy(), {
      ok: false,
      error: `Failed to copy audio file: not a file chosen in the dialog: ${source}`,
    });
    assert.equal(
      fs.existsSync(path.join(app.dirs.dataDir, "entries", id)),
      false,
    );

    // The page's file picker: the dialog returns the path, and from then on the copy takes it.
    fs.appendFileSync(answers, `${JSON.stringify(source)}\n`);
    const picked = await app.inPage(() =>
      window.electronAPI.files.selectFile({ title: "Pick" }),
    );
    assert.equal(picked, source);
    const copied = path.join(app.dirs.dataDir, "entries", id, "a.mp3");
    assert.deepEqual(await copy(), { ok: true, value: copied });
    assert.equal(fs.readFileSync(copied, "utf8"), "audio from elsewhere");
  });

  test("kill -9 during an import: the next start leaves no converted file", async () => {
    const tmp = path.join(app.dirs.root, "tmp");
    // Half an hour of audio: still converting or transcribing when the program is killed.
    const audio = path.join(app.dirs.root, "long talk.mp3");
    writeLongAudio(audio);
    const foreign = path.join(tmp, "another-program.wav");
    fs.writeFileSync(foreign, "not ours");

    fs.appendFileSync(answers, `${JSON.stringify([audio])}\n`);
    assert.equal(
      (await app.invoke("test_activate_menu", { id: "import-audio" })).ok,
      true,
    );
    const left = await waitFor(
      () => conversionsIn(tmp).find((name) => name.endsWith(".wav")),
      "a conversion under way",
      60_000,
    );
    for (const pid of app.programPids()) process.kill(pid, "SIGKILL");
    await waitFor(() => app.programPids().length === 0, "the program gone");
    assert.ok(
      fs.existsSync(path.join(tmp, left)),
      "the killed run left its conversion",
    );
    const dirs = app.dirs;
    await app.close({ keepDirs: true });
    app = undefined;

    app = await launch({ dirs, env });
    await waitForInbox(app);
    await waitFor(
      () => conversionsIn(tmp).length === 0,
      "the leftover conversion removed",
    );
    assert.equal(fs.readFileSync(foreign, "utf8"), "not ours");
  });
});
