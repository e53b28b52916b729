// Dates as a date field holds them: "YYYY-MM-DD", the text a script reads.
// The calendar's days are counted in UTC, so no time zone or change of
// daylight saving time shifts a day.

const pad = (number: number, width = 2) => String(number).padStart(width, "0");

/** The text of a day; month from 1. */
export function isoDate(year: number, month: number, day: number): string {
  return `${pad(year, 4)}-${pad(month)}-${pad(day)}`;
}

/** The parts of a date's text, or null when it names no day of the calendar. */
export function dateParts(text: string): { year: number; month: number; day: number } | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  // Date.UTC rolls 2026-02-30 over into March; a real day comes back as given.
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return { year, month, day };
}

/**
 * A date typed by hand as the field's text: year, month and day in that
 * order, apart by "-", "/" or "." (or written 2026年1月5日), or eight digits
 * in a row. Null for a text that names no day.
 */
export function readDateText(text: string): string | null {
  const trimmed = text.trim();
  const match =
    /^(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})\s*日?$/.exec(trimmed) ?? /^(\d{4})(\d{2})(\d{2})$/.exec(trimmed);
  if (!match) return null;
  const iso = isoDate(Number(match[1]), Number(match[2]), Number(match[3]));
  return dateParts(iso) ? iso : null;
}

/** The day a number of days after (or before) the given one. */
export function addDays(iso: string, days: number): string {
  const parts = dateParts(iso);
  if (!parts) return iso;
  const date = new Date(Date.UTC(parts.year, parts.month - 1, parts.day + days));
  return isoDate(date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate());
}

/** The same day some months later (or earlier), held to the last day of a shorter month. */
export function addMonths(iso: string, months: number): string {
  const parts = dateParts(iso);
  if (!parts) return iso;
  const first = new Date(Date.UTC(parts.year, parts.month - 1 + months, 1));
  const year = first.getUTCFullYear();
  const month = first.getUTCMonth() + 1;
  const last = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return isoDate(year, month, Math.min(parts.day, last));
}

/** The six weeks, Sunday first, that a calendar shows for the month of the day given. */
export function monthWeeks(iso: string): string[][] {
  const parts = dateParts(iso);
  if (!parts) return [];
  const first = new Date(Date.UTC(parts.year, parts.month - 1, 1));
  const start = addDays(isoDate(parts.year, parts.month, 1), -first.getUTCDay());
  return Array.from({ length: 6 }, (_, week) => Array.from({ length: 7 }, (_, day) => addDays(start, week * 7 + day)));
}

/** Today on the computer's clock. */
export function today(now = new Date()): string {
  return isoDate(now.getFullYear(), now.getMonth() + 1, now.getDate());
}
