// Stopping a 5-minute recording to the staged take: an AAC/MP4 file made by ffmpeg (fragmented as
// WebKitGTK records) is fed to the dictation as its recorder's chunks; the time from stopDictation to
// the moment the transcription is started on the staged WAV take, against ffmpeg turning the same
// file into a 16 kHz mono WAV. Figures only.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { installEntriesHost } from "../../tests/e2e/entries-host.mjs";
import { launch } from "../../tests/e2e/harness.mjs";

const SECONDS = 300;
const RUNS = 3;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-bench-stop-"));
const source = path.join(work, "recording.mp4");
execFileSync("ffmpeg", [
  ...["-hide_banner", "-loglevel", "error", "-f", "lavfi"],
  ...["-i", `sine=frequency=440:sample_rate=44100:duration=${SECONDS}`],
  ...["-ac", "1", "-c:a", "aac", "-b:a", "64k"],
  ...[
    "-movflags",
    "+frag_keyframe+empty_moov+default_base_moof",
    "-frag_duration",
    "1000000",
  ],
  source,
]);

function ffmpegSeconds() {
  const out = path.join(work, "out.wav");
  const start = process.hrtime.bigint();
  execFileSync("ffmpeg", [
    ...["-hide_banner", "-loglevel", "error", "-y", "-i", source],
    ...["-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", out],
  ]);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// In the page: a recorder that hands over the file's bytes as chunks, and the dictation timed from
// its stop to the start of the transcription on the staged take.
async function stopToStagedTake(base64, entryId) {
  const host = window.__ENTRIES_HOST__;
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  const pieces = [];
  for (let at = 0; at < bytes.length; at += 8192)
    pieces.push(bytes.subarray(at, at + 8192));
  let recorder;
  class FileRecorder extends EventTarget {
    state = "inactive";
    mimeType = "audio/mp4; codecs=mp4a";
    constructor() {
      super();
      recorder = this;
    }
    static isTypeSupported() {
      return false;
    }
    emit(piece) {
      const event = new Event("dataavailable");
      event.data = new Blob([piece]);
      this.dispatchEvent(event);
    }
    start() {
      this.state = "recording";
      for (const piece of pieces.slice(0, -1)) this.emit(piece);
    }
    stop() {
      this.state = "inactive";
      setTimeout(() => this.dispatchEvent(new Event("stop")), 0);
    }
    pause() {}
    resume() {}
  }
  const realRecorder = window.MediaRecorder;
  window.MediaRecorder = FileRecorder;
  let staged;
  const started = new Promise((resolve) => {
    window.electronAPI.transcription = {
      run: async () => resolve(performance.now()),
      onProgress() {},
      offProgress() {},
    };
  });
  try {
    host.mountCapture();
    for (let i = 0; i < 100 && !host.state.dictation; i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    if (!(await host.state.dictation.startDictation()))
      throw new Error("dictation did not start");
    const begin = performance.now();
    const stopping = host.state.dictation.stopDictation(entryId);
    // The last fragment arrives while the stop waits for it, as with WebKitGTK's recorder.
    setTimeout(() => recorder.emit(pieces[pieces.length - 1]), 0);
    staged = await started;
    await stopping;
    const errors = host.state.dictationErrors.splice(0);
    if (errors.length) throw new Error(errors.join("; "));
    return (staged - begin) / 1000;
  } finally {
    window.MediaRecorder = realRecorder;
    host.unmount();
  }
}

const app = await launch();
try {
  await installEntriesHost(app);
  const entryId = await app.inPageFor(30_000, async () => {
    for (let i = 0; i < 600; i += 1) {
      if (
        await window.electronAPI.entries.getAll().then(
          () => true,
          () => false,
        )
      )
        break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const id = crypto.randomUUID();
    await window.electronAPI.entries.create({ id, title: "Bench" });
    return id;
  });
  const base64 = fs.readFileSync(source).toString("base64");
  const page = [];
  const plain = [];
  for (let i = 0; i < RUNS; i += 1) {
    page.push(await app.inPageFor(300_000, stopToStagedTake, base64, entryId));
    plain.push(ffmpegSeconds());
  }
  const median = (values) =>
    [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const ours = median(page);
  const base = median(plain);
  console.log(
    `Stopping a ${SECONDS / 60}-minute recording (median of ${RUNS}):`,
  );
  console.log(
    `  stop to staged take ${ours.toFixed(2)} s  ffmpeg to 16 kHz WAV ${base.toFixed(2)} s  ratio ${(ours / base).toFixed(1)}`,
  );
} finally {
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
