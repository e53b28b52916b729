import { describe, expect, it } from "vitest";
import { initCatalogue } from "../../i18n";
import {
  buildCronText,
  canSaveSchedule,
  CRON_BUILDER_DEFAULTS,
  describeTrigger,
  intervalFromSeconds,
  intervalSeconds,
  parseCronText,
  type CronBuilderState,
  type ScheduleDraft,
} from "./cronBuilder";

describe("parseCronText", () => {
  it.each([
    ["no text", null, { ...CRON_BUILDER_DEFAULTS }],
    ["an empty text", "", { ...CRON_BUILDER_DEFAULTS }],
    ["daily", "30 7 * * *", { mode: "daily", minute: 30, hour: 7, customExpr: "30 7 * * *" }],
    ["blanks around and between", "  5   18 * * *  ", { mode: "daily", minute: 5, hour: 18, customExpr: "5   18 * * *" }],
    ["weekly, days in the order written", "0 9 * * 5,1,1", { mode: "weekly", weekdays: [5, 1, 1] }],
    ["monthly", "15 6 31 * *", { mode: "monthly", minute: 15, hour: 6, dayOfMonth: 31 }],
    ["six fields with seconds 0", "0 30 9 * * 2", { mode: "weekly", minute: 30, hour: 9, weekdays: [2] }],
    ["a minute out of range, untested", "75 9 * * *", { mode: "daily", minute: 75 }],
  ])("reads %s", (_case, text, expected) => {
    expect(parseCronText(text)).toMatchObject(expected);
  });

  it.each([
    ["six fields with seconds other than 0", "*/10 0 9 * * *"],
    ["six fields with seconds 30", "30 0 9 * * *"],
    ["a weekday 7", "0 9 * * 7"],
    ["a weekday list with 7", "0 9 * * 1,7"],
    ["a weekday range", "0 9 * * 1-5"],
    ["a step in the minute", "*/15 9 * * *"],
    ["a list in the minute", "0,30 9 * * *"],
    ["a month", "0 9 * 1 *"],
    ["day of month and weekday", "0 9 1 * 1"],
    ["day of month 0", "0 9 0 * *"],
    ["day of month 32", "0 9 32 * *"],
    ["four fields", "0 9 * *"],
    ["seven fields", "0 0 9 * * * 2030"],
  ])("keeps %s as custom, as typed", (_case, text) => {
    expect(parseCronText(text)).toMatchObject({ mode: "custom", customExpr: text });
  });
});

describe("buildCronText", () => {
  it.each<[string, Partial<CronBuilderState>, string]>([
    ["daily", { mode: "daily", minute: 5, hour: 7 }, "5 7 * * *"],
    ["weekly, days sorted", { mode: "weekly", weekdays: [5, 1] }, "0 9 * * 1,5"],
    ["weekly without days", { mode: "weekly", weekdays: [] }, "0 9 * * 1"],
    ["monthly", { mode: "monthly", dayOfMonth: 15, hour: 23, minute: 55 }, "55 23 15 * *"],
    ["custom, untrimmed", { mode: "custom", customExpr: " */5 * * * * " }, " */5 * * * * "],
  ])("writes %s", (_case, changes, expected) => {
    expect(buildCronText({ ...CRON_BUILDER_DEFAULTS, ...changes })).toBe(expected);
  });

  it("keeps the other choices when the frequency changes back and forth", () => {
    const weekly = { ...CRON_BUILDER_DEFAULTS, mode: "weekly" as const, weekdays: [2, 4], minute: 7 };
    const monthly = { ...weekly, mode: "monthly" as const };
    expect(buildCronText({ ...monthly, mode: "weekly" })).toBe("7 9 * * 2,4");
  });
});

describe("an expression opened and saved unchanged", () => {
  it.each([
    ["daily", "0 9 * * *", "0 9 * * *"],
    ["a minute off the 5-minute steps", "7 9 * * *", "7 9 * * *"],
    ["weekly", "30 9 * * 1,5", "30 9 * * 1,5"],
    ["six fields with seconds 0, as five", "0 30 9 * * 2", "30 9 * * 2"],
    ["leading zeros, as plain numbers", "05 09 01 * *", "5 9 1 * *"],
    ["six fields every ten seconds", "*/10 * * * * *", "*/10 * * * * *"],
    ["six fields at second 30", "30 0 9 * * *", "30 0 9 * * *"],
    ["Sunday written as 7", "0 9 * * 7", "0 9 * * 7"],
    ["Friday and Sunday written as 5,7", "0 9 * * 5,7", "0 9 * * 5,7"],
    ["a weekday 8 the preview refuses", "0 9 * * 8", "0 9 * * 8"],
  ])("%s keeps its times", (_case, stored, saved) => {
    expect(buildCronText(parseCronText(stored))).toBe(saved);
  });
});

const catalogue = initCatalogue("en");

describe("describeTrigger", () => {
  const t = catalogue.getFixedT("en");
  it.each([
    ["cron", { trigger_type: "cron", cron_expr: "0 9 * * *", interval_seconds: null }, "At specific time: 0 9 * * *"],
    ["cron without expression", { trigger_type: "cron", cron_expr: null, interval_seconds: null }, "At specific time: "],
    ["startup", { trigger_type: "startup", cron_expr: null, interval_seconds: null }, "On app startup"],
    ["90 seconds", { trigger_type: "interval", cron_expr: null, interval_seconds: 90 }, "90s"],
    ["120 seconds", { trigger_type: "interval", cron_expr: null, interval_seconds: 120 }, "2m"],
    ["7200 seconds", { trigger_type: "interval", cron_expr: null, interval_seconds: 7200 }, "2h"],
    ["5400 seconds", { trigger_type: "interval", cron_expr: null, interval_seconds: 5400 }, "90m"],
    ["interval 0", { trigger_type: "interval", cron_expr: null, interval_seconds: 0 }, ""],
    ["interval null", { trigger_type: "interval", cron_expr: null, interval_seconds: null }, ""],
    ["an unknown trigger", { trigger_type: "sunrise", cron_expr: "0 9 * * *", interval_seconds: 60 }, ""],
  ])("%s", (_case, schedule, expected) => {
    expect(describeTrigger(schedule, t)).toBe(expected);
  });

  it("speaks the interface language", () => {
    expect(describeTrigger({ trigger_type: "startup", cron_expr: null, interval_seconds: null }, catalogue.getFixedT("ja"))).toBe(
      "アプリ起動時",
    );
  });
});

describe("interval units", () => {
  it.each([
    [null, 1, "hours"],
    [7200, 2, "hours"],
    [5400, 90, "minutes"],
    [60, 1, "minutes"],
    [90, 90, "seconds"],
    [1, 1, "seconds"],
  ] as const)("%s seconds open as %s %s and save as the same seconds", (stored, value, unit) => {
    expect(intervalFromSeconds(stored)).toEqual({ value, unit });
    expect(intervalSeconds(value, unit)).toBe(stored ?? 3600);
  });
});

describe("the save rule", () => {
  const ready: ScheduleDraft = {
    name: "Morning",
    targetKind: "script",
    scriptId: "s1",
    batchId: null,
    trigger: "cron",
    cron: { ...CRON_BUILDER_DEFAULTS },
    intervalSeconds: 3600,
    previewError: false,
    previewPending: false,
  };
  it.each<[string, Partial<ScheduleDraft>, boolean]>([
    ["a complete cron schedule", {}, true],
    ["a name of blanks", { name: "   " }, false],
    ["a script target without a script", { scriptId: null }, false],
    ["a batch target without a batch", { targetKind: "batch", batchId: null }, false],
    ["a batch target with a batch", { targetKind: "batch", scriptId: null, batchId: "b1" }, true],
    ["a failed preview", { previewError: true }, false],
    ["a preview still pending", { previewPending: true }, false],
    ["weekly without a day", { cron: { ...CRON_BUILDER_DEFAULTS, mode: "weekly", weekdays: [] } }, false],
    ["an interval of 0", { trigger: "interval", intervalSeconds: 0 }, false],
    ["a negative interval", { trigger: "interval", intervalSeconds: -60 }, false],
    ["an interval with a failed cron preview", { trigger: "interval", previewError: true, previewPending: true }, true],
    ["startup with an invalid cron left behind", { trigger: "startup", previewError: true }, true],
  ])("%s: %s", (_case, changes, allowed) => {
    expect(canSaveSchedule({ ...ready, ...changes })).toBe(allowed);
  });
});
