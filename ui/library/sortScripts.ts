import type { ScriptSummary } from "../api/types";
import { readStored, writeStored } from "./browserStorage";
import { jaCollator } from "./categories";

export const SORT_KEYS = [
  "custom",
  "name",
  "group_name",
  "updated_at",
  "execution_count",
  "last_executed_at",
  "created_at",
] as const;

export type SortKey = (typeof SORT_KEYS)[number];
export type SortDir = "asc" | "desc";

const SORT_KEY_KEY = "dovex-list-sort-key";
const SORT_DIR_KEY = "dovex-list-sort-dir";

function isSortKey(value: string | null): value is SortKey {
  return (SORT_KEYS as readonly (string | null)[]).includes(value);
}

/** The stored sort; anything unusable gives the custom order, descending. */
export function readSortState(): { key: SortKey; dir: SortDir } {
  const key = readStored(SORT_KEY_KEY);
  const dir = readStored(SORT_DIR_KEY);
  return {
    key: isSortKey(key) ? key : "custom",
    dir: dir === "asc" || dir === "desc" ? dir : "desc",
  };
}

export function storeSortState(key: SortKey, dir: SortDir): void {
  writeStored(SORT_KEY_KEY, key);
  writeStored(SORT_DIR_KEY, dir);
}

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function ascending(a: ScriptSummary, b: ScriptSummary, key: Exclude<SortKey, "custom">): number {
  switch (key) {
    case "name":
      return jaCollator.compare(a.name, b.name);
    case "group_name":
      return jaCollator.compare(a.group_name ?? "", b.group_name ?? "");
    case "updated_at":
      return compareText(a.updated_at, b.updated_at);
    case "created_at":
      return compareText(a.created_at, b.created_at);
    case "last_executed_at":
      // Never run counts as the earliest time.
      return compareText(a.last_executed_at ?? "", b.last_executed_at ?? "");
    case "execution_count":
      return a.execution_count - b.execution_count;
  }
}

/** The list's order of two scripts; the custom order has no direction. */
export function compareScripts(a: ScriptSummary, b: ScriptSummary, key: SortKey, dir: SortDir): number {
  if (key === "custom") return a.sort_order - b.sort_order;
  const order = ascending(a, b, key);
  // `|| 0` keeps ties at 0 rather than -0.
  return dir === "desc" ? -order || 0 : order;
}

/** A sorted copy; scripts that compare equal keep the page's order. */
export function sortScripts(scripts: ScriptSummary[], key: SortKey, dir: SortDir): ScriptSummary[] {
  return [...scripts].sort((a, b) => compareScripts(a, b, key, dir));
}

/**
 * The order after dragging the row at `from` onto the row at `to`: the moved
 * id goes to index `to` of the list without it, so a row moved down lands
 * after the row it was dropped on and a row moved up lands before it.
 */
export function moveId(ids: string[], from: number, to: number): string[] {
  const next = [...ids];
  const [moved] = next.splice(from, 1);
  if (moved === undefined) return [...ids];
  next.splice(to, 0, moved);
  return next;
}

// One formatter for every row: toLocaleDateString makes (and leaves to the
// collector) a formatter of its own on every call, three per row drawn.
const LIST_DATE = new Intl.DateTimeFormat("ja-JP");

/**
 * The date of a timestamp as Japanese dates are written (2024/3/5), in every
 * interface language; a text that is no time is shown as it is.
 */
export function formatListDate(timestamp: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return timestamp;
  return LIST_DATE.format(date);
}
