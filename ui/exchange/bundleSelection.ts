import type { BundlePreviewEntry } from "../api";

// The choice of scripts in a bundle: a set of origin ids. Entries that share
// an origin are one script to the core, so they are ticked together.

export const allOrigins = (entries: BundlePreviewEntry[]) => new Set(entries.map((entry) => entry.originId));

export function toggledOrigin(selection: ReadonlySet<string>, originId: string): Set<string> {
  const next = new Set(selection);
  if (next.has(originId)) next.delete(originId);
  else next.add(originId);
  return next;
}

/** The chosen entries, counted as new ones and updates. */
export function selectionSummary(entries: BundlePreviewEntry[], selection: ReadonlySet<string>) {
  const chosen = entries.filter((entry) => selection.has(entry.originId));
  const update = chosen.filter((entry) => entry.exists).length;
  return { count: chosen.length, add: chosen.length - update, update };
}

/** The origin ids sent to the core: the chosen entries' in entry order. */
export const selectedOriginIds = (entries: BundlePreviewEntry[], selection: ReadonlySet<string>) =>
  entries.filter((entry) => selection.has(entry.originId)).map((entry) => entry.originId);
