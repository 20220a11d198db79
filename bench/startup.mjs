// Time from the program's process start to the first statement of the page's main script.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { launch } from "../tests/e2e/harness.mjs";

const LAUNCHES = 5;
const ticksPerSecond =
  Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

// Clock ticks since boot at which the process started (field 22 of /proc/<pid>/stat).
function startTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  // The command name may hold blanks and parentheses; the fields after its closing one do not.
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[22 - 3]);
}

// /proc/stat btime is whole seconds; now minus /proc/uptime gives the same instant with its fraction.
function bootEpochMs() {
  const btimeMs = Number(/^btime (\d+)$/m.exec(fs.readFileSync("/proc/stat", "utf8"))[1]) * 1000;
  const now = Date.now();
  const uptimeMs = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  return { btimeMs, preciseMs: now - uptimeMs };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const precise = [];
const coarse = [];
console.log(
  `start-up: program process start -> performance.mark("marglets:first-script"), ${LAUNCHES} launches`,
);
for (let i = 1; i <= LAUNCHES; i += 1) {
  const app = await launch();
  try {
    // The program may be forking a helper right now; the fork started later than the program.
    const starts = app.programPids().flatMap((pid) => {
      try {
        return [startTicks(pid)];
      } catch {
        return []; // a fork that has already gone
      }
    });
    if (starts.length === 0) throw new Error("no program process found for this run");
    const startSec = Math.min(...starts) / ticksPerSecond;
    const page = await app.inPage(async () => {
      const mark = performance.getEntriesByName("marglets:first-script")[0];
      if (!mark) throw new Error("the marglets:first-script mark is missing");
      return {
        origin: performance.timeOrigin,
        firstScript: performance.timeOrigin + mark.startTime,
      };
    });
    const boot = bootEpochMs();
    const startMs = boot.preciseMs + startSec * 1000;
    precise.push(page.firstScript - startMs);
    coarse.push(page.firstScript - (boot.btimeMs + startSec * 1000));
    // Where the page's own clock starts splits native start-up from loading and running the bundle.
    console.log(
      `  launch ${i}: ${precise.at(-1).toFixed(0).padStart(5)} ms   (page time origin at ${(page.origin - startMs).toFixed(0)} ms; whole-second btime: ${coarse.at(-1).toFixed(0)} ms)`,
    );
  } finally {
    await app.close();
  }
}
console.log(
  `  median:   ${median(precise).toFixed(0).padStart(5)} ms   (whole-second btime: ${median(coarse).toFixed(0)} ms)`,
);
console.log(
  `  process start is known to 1/${ticksPerSecond} s; btime alone drops the boot instant's fraction of a second`,
);
