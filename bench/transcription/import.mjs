// A 60 s MP3 imported from the app menu until its entry is "done", against `transcribe_run` of the
// same file alone (the native worker: conversion and whisper-cli with the scripted model), both timed
// in the page. Figures only: nothing here fails on a time.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { launchReady, SPEECH_MODEL_FILE } from "../../tests/e2e/ready.mjs";

const RUNS = 5;

let answers;
const app = await launchReady({
  env: (dirs) => {
    answers = path.join(dirs.root, "answers.jsonl");
    fs.writeFileSync(answers, "");
    return { MARGLETS_TEST_DIALOG_ANSWERS: answers };
  },
});
try {
  const dir = path.join(app.dirs.root, "bench");
  fs.mkdirSync(dir);
  const speech = path.join(dir, "speech.wav");
  execFileSync("espeak-ng", [
    "-w",
    speech,
    "A sentence spoken for the benchmark of an import. ".repeat(8),
  ]);
  const mp3 = path.join(dir, "minute.mp3");
  execFileSync("ffmpeg", [
    "-nostdin",
    "-loglevel",
    "error",
    "-y",
    "-stream_loop",
    "-1",
    "-i",
    speech,
    "-t",
    "60",
    mp3,
  ]);

  const imports = [];
  const alone = [];
  const modelPath = path.join(
    app.env.MARGLETS_USER_DATA_DIR,
    "models",
    SPEECH_MODEL_FILE,
  );
  const importOnce = async () => {
    fs.appendFileSync(answers, `${JSON.stringify([mp3])}\n`);
    const result = await app.inPageFor(300_000, async () => {
      const api = window.electronAPI;
      const known = new Set(
        (await api.entries.getAll()).map((entry) => entry.id),
      );
      const start = performance.now();
      await window.__MARGLETS__.invoke("test_activate_menu", {
        id: "import-audio",
      });
      for (;;) {
        const fresh = (await api.entries.getAll()).find(
          (entry) => !known.has(entry.id),
        );
        if (fresh && fresh.status !== "processing") {
          const [file] = await api.audio.getFilesForEntry(fresh.id);
          return {
            ms: performance.now() - start,
            status: fresh.status,
            entryId: fresh.id,
            path: file.path,
          };
        }
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    });
    if (result.status !== "done")
      throw new Error(`the import ended "${result.status}"`);
    imports.push(result.ms);
    return result;
  };
  // The worker alone on the take the import stored.
  const workerOnce = async ({ entryId, path: take }) => {
    alone.push(
      await app.inPageFor(
        300_000,
        async (entryId, take, modelPath) => {
          const bridge = window.__MARGLETS__;
          let finished;
          const done = new Promise((resolve) => (finished = resolve));
          const stop = await bridge.listen("transcription:worker", (event) => {
            const { type, entryId: id, fileId } = event.payload;
            if (id === entryId && fileId === "bench" && type !== "status")
              finished(type);
          });
          const start = performance.now();
          await bridge.invoke("transcribe_run", {
            entryId,
            fileKind: "entry",
            path: take,
            modelPath,
            language: "auto",
            threads: 4,
            fileId: "bench",
          });
          const type = await done;
          const ms = performance.now() - start;
          stop();
          if (type !== "success")
            throw new Error(`transcribe_run ended with ${type}`);
          return ms;
        },
        entryId,
        take,
        modelPath,
      ),
    );
  };
  // Interleaved, so a change of load on the machine touches both alike.
  await workerOnce(await importOnce()); // warm-up
  imports.length = 0;
  alone.length = 0;
  for (let i = 0; i < RUNS; i += 1) await workerOnce(await importOnce());

  const median = (values) =>
    [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const whole = median(imports);
  const worker = median(alone);
  console.log(
    `import: a 60 s MP3 from the menu's import to "done", median of ${RUNS}`,
  );
  console.log(
    `    menu import         ${whole.toFixed(0)} ms  (${imports.map((ms) => ms.toFixed(0)).join(", ")})`,
  );
  console.log(
    `    transcribe_run only ${worker.toFixed(0)} ms  (${alone.map((ms) => ms.toFixed(0)).join(", ")})`,
  );
  console.log(
    `  ratio import/worker  ${(whole / worker).toFixed(2)}x  (+${(whole - worker).toFixed(0)} ms)`,
  );
  // Under load whisper-cli's threads stall each other; the quickest runs show the overhead best.
  const best = Math.min(...imports) / Math.min(...alone);
  console.log(`  ratio of the quickest runs  ${best.toFixed(2)}x`);
} finally {
  await app.close();
}
