// One model download as its events tell it: the setup's bar and the settings pages' buttons read the
// same steps from the same events.
import type { ModelDownloadEvent } from "../local-llm";

export interface ModelDownload {
  status: "downloading" | "complete" | "error";
  percent: number;
  downloadedBytes: number | null;
  totalBytes: number | null;
  /** Null until the estimate has 1.5 s of progress behind it. */
  etaSeconds: number | null;
  /** Where the time estimate starts: the first progress since the download (re)started. */
  since: { at: number; bytes: number } | null;
}

const ETA_MIN_SECONDS = 1.5;

/** A download that is starting, before any bytes arrived. */
export function startingDownload(): ModelDownload {
  return {
    status: "downloading",
    percent: 0,
    downloadedBytes: null,
    totalBytes: null,
    etaSeconds: null,
    since: null,
  };
}

/** The download after one of its events; `now` in milliseconds. */
export function advanceDownload(
  previous: ModelDownload | undefined,
  event: ModelDownloadEvent,
  now: number,
): ModelDownload {
  switch (event.type) {
    case "model-download-started":
      return startingDownload();
    case "model-download-progress": {
      const since = previous?.since ?? { at: now, bytes: event.downloaded };
      const elapsed = Math.max(0, (now - since.at) / 1000);
      const gained = event.downloaded - since.bytes;
      const remaining = Math.max(0, event.total - event.downloaded);
      return {
        status: "downloading",
        percent: event.percent ?? 0,
        downloadedBytes: event.downloaded,
        totalBytes: event.total,
        etaSeconds:
          elapsed >= ETA_MIN_SECONDS && gained > 0 ? remaining / (gained / elapsed) : null,
        since,
      };
    }
    case "model-download-complete":
      return { ...startingDownload(), status: "complete", percent: 100 };
    case "model-download-error":
      return { ...startingDownload(), status: "error" };
  }
}
