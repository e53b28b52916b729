import type { BatchWithItems, ScriptSummary } from "../../api";
import { jaCollator } from "../categories";

/** The categories the batches bear, once each, in the reader's order. */
export function batchCategories(batches: BatchWithItems[]): string[] {
  const names = new Set(batches.map(({ batch }) => batch.group_name).filter((name): name is string => !!name));
  return [...names].sort(jaCollator.compare);
}

/** The categories a batch can move to: those of the batches and of the scripts together. */
export function menuCategories(batches: BatchWithItems[], scripts: ScriptSummary[]): string[] {
  const names = new Set(batchCategories(batches));
  for (const script of scripts) if (script.group_name) names.add(script.group_name);
  return [...names].sort(jaCollator.compare);
}

/** The items' names in run order, joined as the mode runs them. */
export function itemsLine(entry: BatchWithItems): string | null {
  if (entry.items.length === 0) return null;
  const separator = entry.batch.mode === "parallel" ? " | " : " → ";
  return entry.items.map((item) => item.script_name ?? "?").join(separator);
}
