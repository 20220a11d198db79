// Dates as the entry list and the entry page show them: US English, local time zone.

type DateInput = Date | string | number | null | undefined;

const dateTimeFormat = new Intl.DateTimeFormat("en-US", {
  dateStyle: "medium",
  timeStyle: "short",
});
const timeFormat = new Intl.DateTimeFormat("en-US", { timeStyle: "short" });
const monthDayFormat = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
const relativeFormat = new Intl.RelativeTimeFormat("en-US", { numeric: "auto" });
const DAY_MS = 86_400_000;

function toDate(value: DateInput): Date | null {
  if (value === null || value === undefined) return null;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function localMidnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

export function formatDateTime(value: DateInput): string | null {
  const date = toDate(value);
  return date ? dateTimeFormat.format(date) : null;
}

export function formatTime(value: DateInput): string | null {
  const date = toDate(value);
  return date ? timeFormat.format(date) : null;
}

export function formatMonthDay(value: DateInput): string | null {
  const date = toDate(value);
  return date ? monthDayFormat.format(date) : null;
}

/** Today: the time; one to six calendar days back: "yesterday" … "6 days ago"; else month and day. */
export function formatRelativeDate(value: DateInput, now: DateInput = new Date()): string | null {
  const date = toDate(value);
  const reference = toDate(now);
  if (!date || !reference) return null;
  // Rounded, so a day of 23 or 25 hours (a clock change) still counts as one day.
  const days = Math.round((localMidnight(reference) - localMidnight(date)) / DAY_MS);
  if (days === 0) return formatTime(date);
  if (days >= 1 && days <= 6) return relativeFormat.format(-days, "day");
  return formatMonthDay(date);
}
