// Stopping a 5-minute and a 60-minute recording to the staged take: an AAC/MP4 file made by ffmpeg
// (fragmented as WebKitGTK records) is fed to the dictation as its recorder's chunks; the time from
// stopDictation to the moment the transcription is started on the staged WAV take, against ffmpeg turning
// the same file into a 16 kHz mono WAV. For the hour, also the web process's peak memory during the stop
// beside what the decoded hour alone would hold. Figures only.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { installEntriesHost } from "../../tests/e2e/entries-host.mjs";
import { launch } from "../../tests/e2e/harness.mjs";
import { processTree } from "../support/process.mjs";

const RATE = 44100;
// Seconds recorded and runs of each; MARGLETS_BENCH_STOP_RUNS sets the runs of every length and
// MARGLETS_BENCH_STOP_SECONDS (a comma-separated list) the lengths.
const LENGTHS = (
  process.env.MARGLETS_BENCH_STOP_SECONDS
    ? process.env.MARGLETS_BENCH_STOP_SECONDS.split(",").map((s) => ({
        seconds: Number(s),
        runs: 3,
      }))
    : [
        { seconds: 300, runs: 3 },
        { seconds: 3600, runs: 3 },
      ]
).map((l) => ({
  ...l,
  runs: Number(process.env.MARGLETS_BENCH_STOP_RUNS) || l.runs,
}));

const work = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-bench-stop-"));
let source;
function makeRecording(seconds) {
  source = path.join(work, `recording-${seconds}.mp4`);
  execFileSync("ffmpeg", [
    ...["-hide_banner", "-loglevel", "error", "-f", "lavfi"],
    ...["-i", `sine=frequency=440:sample_rate=${RATE}:duration=${seconds}`],
    ...["-ac", "1", "-c:a", "aac", "-b:a", "64k"],
    ...[
      "-movflags",
      "+frag_keyframe+empty_moov+default_base_moof",
      "-frag_duration",
      "1000000",
    ],
    source,
  ]);
}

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
function keepRecording(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  window.__BENCH_RECORDING__ = bytes;
}

async function stopToStagedTake(entryId) {
  const host = window.__ENTRIES_HOST__;
  const bytes = window.__BENCH_RECORDING__;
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
  const median = (values) =>
    [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const webProcess = () =>
    processTree(app.programPids()).find((p) =>
      p.name.startsWith("WebKitWebProc"),
    )?.pid;
  const peakKb = (pid) =>
    Number(
      /^VmHWM:\s+(\d+) kB/m.exec(
        fs.readFileSync(`/proc/${pid}/status`, "utf8"),
      )[1],
    );
  for (const { seconds, runs } of LENGTHS) {
    makeRecording(seconds);
    await app.inPageFor(
      120_000,
      keepRecording,
      fs.readFileSync(source).toString("base64"),
    );
    const page = [];
    const plain = [];
    const peaks = [];
    for (let i = 0; i < runs; i += 1) {
      const pid = webProcess();
      // The peak resident size is counted afresh from here (the bench owns the process).
      if (pid) fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
      page.push(await app.inPageFor(900_000, stopToStagedTake, entryId));
      if (pid) peaks.push(peakKb(pid) / 1024);
      plain.push(ffmpegSeconds());
    }
    await app.inPage(() => delete window.__BENCH_RECORDING__);
    const ours = median(page);
    const base = median(plain);
    console.log(
      `Stopping a ${seconds / 60}-minute recording (median of ${runs}):`,
    );
    console.log(
      `  stop to staged take ${ours.toFixed(2)} s  ffmpeg to 16 kHz WAV ${base.toFixed(2)} s  ratio ${(ours / base).toFixed(1)} (goal: at most 2)`,
    );
    if (peaks.length > 0) {
      // What the platform decoder's float samples of the whole take alone would hold, one channel.
      const decodedMb = (seconds * RATE * 4) / (1024 * 1024);
      console.log(
        `  web process peak resident size during the stop ${median(peaks).toFixed(0)} MiB; the decoded take alone ${decodedMb.toFixed(0)} MiB`,
      );
    }
  }
} finally {
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
