// The schedule editor's two ways of writing a cron expression: the builder's
// choices (daily, weekly, monthly at a time) and the text itself. An
// expression the builder cannot show exactly stays "custom", so that saving it
// unchanged never alters its times.
import type { TFunction } from "i18next";
import type { Schedule } from "../../api";

export type CronMode = "daily" | "weekly" | "monthly" | "custom";

export interface CronBuilderState {
  mode: CronMode;
  hour: number;
  minute: number;
  /** 0 is Sunday. */
  weekdays: number[];
  dayOfMonth: number;
  /** The expression as typed, for "custom". */
  customExpr: string;
}

export const CRON_BUILDER_DEFAULTS: CronBuilderState = {
  mode: "daily",
  hour: 9,
  minute: 0,
  weekdays: [1],
  dayOfMonth: 1,
  customExpr: "0 9 * * *",
};

const WHOLE = /^\d+$/;
const DIGIT_LIST = /^\d(,\d)*$/;

/** The builder state that shows an expression; anything it cannot show exactly is "custom". */
export function parseCronText(text: string | null | undefined): CronBuilderState {
  if (!text) return { ...CRON_BUILDER_DEFAULTS };
  const customExpr = text.trim();
  const base = { ...CRON_BUILDER_DEFAULTS, customExpr };
  const custom = { ...base, mode: "custom" as const };
  let parts = customExpr.split(/\s+/);
  // A seconds field other than "0" fires more often than the builder can write.
  if (parts.length === 6 && parts[0] === "0") parts = parts.slice(1);
  if (parts.length !== 5) return custom;
  const [minutePart, hourPart, dayPart, monthPart, weekdayPart] = parts as [string, string, string, string, string];
  if (!WHOLE.test(minutePart) || !WHOLE.test(hourPart) || monthPart !== "*") return custom;
  const time = { minute: Number(minutePart), hour: Number(hourPart) };

  if (dayPart === "*" && weekdayPart === "*") return { ...base, ...time, mode: "daily" };
  if (dayPart === "*" && DIGIT_LIST.test(weekdayPart)) {
    const weekdays = weekdayPart.split(",").map(Number);
    // 7 (another Sunday) and beyond have no button; dropping them would drop their times.
    if (weekdays.some((day) => day > 6)) return custom;
    return { ...base, ...time, mode: "weekly", weekdays };
  }
  if (weekdayPart === "*" && WHOLE.test(dayPart)) {
    const dayOfMonth = Number(dayPart);
    if (dayOfMonth >= 1 && dayOfMonth <= 31) return { ...base, ...time, mode: "monthly", dayOfMonth };
  }
  return custom;
}

/** The expression the builder's choices make: five fields, or the custom text as typed. */
export function buildCronText(state: CronBuilderState): string {
  const { minute, hour } = state;
  switch (state.mode) {
    case "daily":
      return `${minute} ${hour} * * *`;
    case "weekly": {
      const days = [...state.weekdays].sort((a, b) => a - b);
      return `${minute} ${hour} * * ${days.length > 0 ? days.join(",") : "1"}`;
    }
    case "monthly":
      return `${minute} ${hour} ${state.dayOfMonth} * *`;
    case "custom":
      return state.customExpr;
  }
}

/** The short text of a schedule's trigger: the cron expression, startup, or the interval in h, m or s. */
export function describeTrigger(
  schedule: Pick<Schedule, "trigger_type" | "cron_expr" | "interval_seconds">,
  t: TFunction,
): string {
  switch (schedule.trigger_type) {
    case "cron":
      return `${t("schedule.triggerCron")}: ${schedule.cron_expr ?? ""}`;
    case "startup":
      return t("schedule.triggerStartup");
    case "interval": {
      const seconds = schedule.interval_seconds;
      if (!seconds) return "";
      if (seconds % 3600 === 0) return `${seconds / 3600}h`;
      if (seconds % 60 === 0) return `${seconds / 60}m`;
      return `${seconds}s`;
    }
    default:
      return "";
  }
}

export type IntervalUnit = "seconds" | "minutes" | "hours";

const UNIT_SECONDS: Record<IntervalUnit, number> = { seconds: 1, minutes: 60, hours: 3600 };

/** How the editor shows a stored interval: the largest unit that divides it (an hour when none is stored). */
export function intervalFromSeconds(seconds: number | null | undefined): { value: number; unit: IntervalUnit } {
  const total = seconds ?? 3600;
  if (total % 3600 === 0) return { value: total / 3600, unit: "hours" };
  if (total % 60 === 0) return { value: total / 60, unit: "minutes" };
  return { value: total, unit: "seconds" };
}

export const intervalSeconds = (value: number, unit: IntervalUnit) => value * UNIT_SECONDS[unit];

export type TriggerType = "cron" | "startup" | "interval";

/** What the save rule looks at. */
export interface ScheduleDraft {
  name: string;
  targetKind: "script" | "batch";
  scriptId: string | null;
  batchId: string | null;
  trigger: TriggerType;
  cron: CronBuilderState;
  intervalSeconds: number;
  /** Whether the preview of the current expression has failed. */
  previewError: boolean;
  /** Whether the current expression has not been previewed yet. */
  previewPending: boolean;
}

/** Whether the editor may save: a name, a target, and a trigger that can fire. */
export function canSaveSchedule(draft: ScheduleDraft): boolean {
  if (draft.name.trim() === "") return false;
  if (draft.targetKind === "script" ? !draft.scriptId : !draft.batchId) return false;
  switch (draft.trigger) {
    case "cron":
      // Saving before the preview has answered would store an expression nobody has checked.
      if (draft.previewError || draft.previewPending) return false;
      return draft.cron.mode !== "weekly" || draft.cron.weekdays.length > 0;
    case "interval":
      return draft.intervalSeconds > 0;
    case "startup":
      return true;
  }
}
