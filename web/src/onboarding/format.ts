// Byte counts, sizes and time left as the onboarding writes them.
const GIB = 2 ** 30;
const MIB = 2 ** 20;

/** "6.4 GB" from 2^30 bytes on (one decimal), whole megabytes (rounded up) below; "0 MB" for nothing. */
export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "0 MB";
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.ceil(bytes / MIB)} MB`;
}

/** The download size of the note: gigabytes rounded up to the next tenth, without trailing zeros. */
export function formatTotalSize(bytes: number): string {
  if (!(bytes >= GIB)) return formatBytes(bytes);
  // Dividing by a power of two is exact, so exactly 7 GiB stays "7 GB".
  const tenths = Math.ceil((bytes * 10) / GIB);
  return `${tenths / 10} GB`;
}

/** Whole minutes left, rounded up and never below 1. */
export function minutesLeft(etaSeconds: number): number {
  return Math.max(1, Math.ceil(etaSeconds / 60));
}

/** The progress as the screens show it: the nearest whole per cent. */
export const wholePercent = (progress: number) => Math.round(progress);
