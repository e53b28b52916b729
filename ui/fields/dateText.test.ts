import { describe, expect, it } from "vitest";
import { addDays, addMonths, dateParts, monthWeeks, readDateText, today } from "./dateText";

describe("readDateText", () => {
  it.each([
    ["2026-01-05", "2026-01-05"],
    ["2026-1-5", "2026-01-05"],
    ["2026/01/05", "2026-01-05"],
    ["2026.1.5", "2026-01-05"],
    [" 2026/1/5 ", "2026-01-05"],
    ["2026年1月5日", "2026-01-05"],
    ["20260105", "2026-01-05"],
    ["2024-02-29", "2024-02-29"],
  ])("reads %j as %s", (typed, expected) => {
    expect(readDateText(typed)).toBe(expected);
  });

  it.each(["", "2026", "2026-01", "2026-13-01", "2026-02-29", "2026-04-31", "05/01/2026", "tomorrow", "2026-01-05x"])(
    "names no day in %j",
    (typed) => {
      expect(readDateText(typed)).toBeNull();
    },
  );
});

describe("dateParts", () => {
  it("takes only the field's own form", () => {
    expect(dateParts("2026-12-31")).toEqual({ year: 2026, month: 12, day: 31 });
    expect(dateParts("2026-1-5")).toBeNull();
    expect(dateParts("2026-02-30")).toBeNull();
  });
});

describe("days and months", () => {
  it.each([
    ["2026-12-31", 1, "2027-01-01"],
    ["2026-03-01", -1, "2026-02-28"],
    ["2026-01-05", 7, "2026-01-12"],
  ])("%s plus %i days is %s", (from, days, expected) => {
    expect(addDays(from, days)).toBe(expected);
  });

  it.each([
    ["2026-01-31", 1, "2026-02-28"],
    ["2024-01-31", 1, "2024-02-29"],
    ["2026-01-15", -1, "2025-12-15"],
    ["2026-12-15", 1, "2027-01-15"],
  ])("%s plus %i months is %s", (from, months, expected) => {
    expect(addMonths(from, months)).toBe(expected);
  });

  it("lays a month out in six weeks from the Sunday before its first day", () => {
    const weeks = monthWeeks("2026-12-16");
    expect(weeks).toHaveLength(6);
    expect(weeks.every((week) => week.length === 7)).toBe(true);
    // 1 December 2026 is a Tuesday.
    expect(weeks[0]?.slice(0, 3)).toEqual(["2026-11-29", "2026-11-30", "2026-12-01"]);
    expect(weeks[5]?.[6]).toBe("2027-01-09");
  });

  it("takes today from the local clock", () => {
    expect(today(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05");
  });
});
