// What the benchmarks read about a running program from /proc: when it started, its descendants, and
// their memory.
import { execFileSync } from "node:child_process";
import fs from "node:fs";

const ticksPerSecond =
  Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) ||
  100;

// The fields after the command name, which may hold blanks and parentheses (field 3 comes first).
function statFields(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
}

/**
 * When the process started, in epoch milliseconds, to 1/CLK_TCK s. The boot instant comes from now
 * minus /proc/uptime: /proc/stat's btime alone drops its fraction of a second.
 */
export function processStartMs(pid) {
  const ticks = Number(statFields(pid)[22 - 3]);
  const uptimeMs =
    Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  return Date.now() - uptimeMs + (ticks / ticksPerSecond) * 1000;
}

/** The earliest start among pids (a program may be forking a helper just now). */
export function earliestStartMs(pids) {
  const starts = pids.flatMap((pid) => {
    try {
      return [processStartMs(pid)];
    } catch {
      return []; // gone meanwhile
    }
  });
  if (starts.length === 0)
    throw new Error("no program process found for this run");
  return Math.min(...starts);
}

/** The pids and all their descendants, with each one's command name. */
export function processTree(pids) {
  const children = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(
        stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1],
      );
      names.set(
        Number(entry),
        stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
      );
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const queue = [...pids];
  while (queue.length > 0) {
    const pid = queue.shift();
    if (found.some((p) => p.pid === pid)) continue;
    found.push({ pid, name: names.get(pid) ?? "?" });
    queue.push(...(children.get(pid) ?? []));
  }
  return found;
}

/** Proportional set size in kB (shared pages split among their users), from smaps_rollup. */
export function pssKb(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(/^Pss:\s+(\d+) kB/m.exec(text)[1]);
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
