import type { ScriptSummary } from "../api/types";

/**
 * The colour that marks a category wherever its name appears. The hash keeps
 * h itself unreduced and only wraps the shifted term to 32 bits, so names keep
 * the hues they were first given; a hash wrapped at every step would recolour
 * existing categories.
 */
export function categoryColor(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i++) {
    // `| 0` is ToInt32: exact modulo 2^32 for the integers h can reach.
    const w = ((h | 0) << 5) | 0;
    h = name.charCodeAt(i) + (w - h);
  }
  return `hsl(${Math.abs(h) % 360}, 65%, 55%)`;
}

/** Category and script names are ordered as a Japanese reader expects. */
export const jaCollator = new Intl.Collator("ja");

/**
 * The sidebar's categories: every category a script bears with its number of
 * scripts, and every custom category no script bears with 0.
 */
export function categoryCounts(scripts: ScriptSummary[], custom: string[]): { name: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const script of scripts) {
    const name = script.group_name;
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  for (const name of custom) {
    if (!counts.has(name)) counts.set(name, 0);
  }
  return [...counts]
    .map(([name, count]) => ({ name, count }))
    .sort((a, b) => jaCollator.compare(a.name, b.name));
}

/** Every category a script bears and every custom category, once each. */
export function allCategoryNames(scripts: ScriptSummary[], custom: string[]): string[] {
  const names = new Set<string>();
  for (const script of scripts) {
    if (script.group_name) names.add(script.group_name);
  }
  for (const name of custom) names.add(name);
  return [...names].sort(jaCollator.compare);
}
