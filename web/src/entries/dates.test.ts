import { afterAll, beforeAll, describe, expect, it } from "vitest";

// Zone rules are read when the first date is formatted, so the zone is set before the module loads.
let dates: typeof import("./dates");
const savedTz = process.env.TZ;

beforeAll(async () => {
  process.env.TZ = "Europe/Berlin";
  dates = await import("./dates");
});
afterAll(() => {
  process.env.TZ = savedTz;
});

describe("date formats", () => {
  const at = (text: string) => new Date(text);

  it("formats date and time, time, and month with day in US English", () => {
    const date = at("2026-03-05T15:45:00+01:00");
    expect(dates.formatDateTime(date)).toBe("Mar 5, 2026, 3:45 PM");
    expect(dates.formatTime(date)).toBe("3:45 PM");
    expect(dates.formatMonthDay(date)).toBe("Mar 5");
  });

  it.each([
    ["earlier today", "2026-03-05T00:01:00+01:00", "12:01 AM"],
    ["yesterday 23:59, less than a day ago", "2026-03-04T23:59:00+01:00", "yesterday"],
    ["two days back", "2026-03-03T12:00:00+01:00", "2 days ago"],
    ["six days back", "2026-02-27T09:00:00+01:00", "6 days ago"],
    ["seven days back", "2026-02-26T09:00:00+01:00", "Feb 26"],
    ["later today", "2026-03-05T23:00:00+01:00", "11:00 PM"],
    ["tomorrow", "2026-03-06T08:00:00+01:00", "Mar 6"],
  ])("relative date %s", (_, when, text) => {
    expect(dates.formatRelativeDate(at(when), at("2026-03-05T08:00:00+01:00"))).toBe(text);
  });

  it("counts calendar days across a 23-hour clock-change day", () => {
    // Europe/Berlin moved to summer time on 2026-03-29.
    const now = at("2026-03-30T00:30:00+02:00");
    expect(dates.formatRelativeDate(at("2026-03-29T00:30:00+01:00"), now)).toBe("yesterday");
    expect(dates.formatRelativeDate(at("2026-03-28T23:30:00+01:00"), now)).toBe("2 days ago");
  });

  it("gives null for an invalid date everywhere", () => {
    const invalid = new Date("not a date");
    expect(dates.formatDateTime(invalid)).toBeNull();
    expect(dates.formatTime("nonsense")).toBeNull();
    expect(dates.formatMonthDay(undefined)).toBeNull();
    expect(dates.formatRelativeDate(invalid)).toBeNull();
    expect(dates.formatRelativeDate(new Date(), invalid)).toBeNull();
  });
});
