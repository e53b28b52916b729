// The sidebar's choices, kept in the web view's local storage so that they
// outlive the page and the program. Unusable stored values give the defaults
// silently: a stale or hand-edited entry must never keep the library from
// opening.

import { readStored, writeStored } from "./browserStorage";

/** A view id; stored values are used as they are, so any text may arrive. */
export type LibraryView = string;

export const LIBRARY_VIEWS = ["all", "favorites", "recent", "browser", "batch", "schedule"] as const;

const VIEW_KEY = "dovex-sidebar-view";
const CATEGORY_KEY = "dovex-sidebar-category";
const CUSTOM_CATEGORIES_KEY = "dovex-sidebar-custom-categories";

export function readStoredView(): LibraryView {
  return readStored(VIEW_KEY) || "all";
}

export function storeView(view: LibraryView): void {
  writeStored(VIEW_KEY, view);
}

export function readStoredCategory(): string | null {
  return readStored(CATEGORY_KEY);
}

/** null removes the entry: no category is selected. */
export function storeCategory(name: string | null): void {
  writeStored(CATEGORY_KEY, name);
}

export function readCustomCategories(): string[] {
  const text = readStored(CUSTOM_CATEGORIES_KEY);
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((member): member is string => typeof member === "string");
}

function storeCustomCategories(list: string[]): void {
  writeStored(CUSTOM_CATEGORIES_KEY, JSON.stringify(list));
}

/** Appends the name unless present; answers the same array when unchanged. */
export function addCustomCategory(list: string[], name: string): string[] {
  if (list.includes(name)) return list;
  const next = [...list, name];
  storeCustomCategories(next);
  return next;
}

/** Takes the name out when present; answers the same array when unchanged. */
export function removeCustomCategory(list: string[], name: string): string[] {
  if (!list.includes(name)) return list;
  const next = list.filter((member) => member !== name);
  storeCustomCategories(next);
  return next;
}

/**
 * Replaces oldName by newName at the end of the list. A category that was not
 * custom (only scripts bore it) does not become custom by being renamed. The
 * list is stored in every case.
 */
export function renameCustomCategory(list: string[], oldName: string, newName: string): string[] {
  const present = list.includes(oldName);
  const next = present ? [...list.filter((member) => member !== oldName), newName] : list;
  storeCustomCategories(next);
  return next;
}
