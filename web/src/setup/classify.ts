// What kind of trouble a failed setup run had, for the onboarding's error screen.
import { isDownloadPhase, type SetupPhase, type SetupResourceError } from "./status";

const OFFLINE = ["enotfound", "econnrefused", "econnreset", "network", "socket", "fetch failed"];
const DISK = ["not enough disk", "free space"];
// "ram" only as a word of its own: "framing" or "program" say nothing about memory.
const RAM_WORD = /(?<![a-z0-9])ram(?![a-z0-9])/;

/** "insufficient_ram" is never an answer here: only the resource check finds it. */
export function classifySetupError(failure: string, phase: SetupPhase): SetupResourceError {
  const text = failure.toLowerCase();
  const downloading = isDownloadPhase(phase);
  if (OFFLINE.some((word) => text.includes(word))) return "offline";
  if (DISK.some((words) => text.includes(words))) return "insufficient_disk";
  if (
    text.includes("memory") ||
    text.includes("warmup") ||
    RAM_WORD.test(text) ||
    // A download that timed out is a download problem, not the local AI's.
    (!downloading && text.includes("timed out"))
  ) {
    return "local_setup_failed";
  }
  return downloading ? "download_failed" : "local_setup_failed";
}
