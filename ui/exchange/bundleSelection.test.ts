import { describe, expect, it } from "vitest";
import type { BundlePreviewEntry } from "../api";
import { allOrigins, selectedOriginIds, selectionSummary, toggledOrigin } from "./bundleSelection";

const entry = (originId: string, exists: boolean): BundlePreviewEntry => ({
  originId,
  name: originId,
  exists,
  existingName: exists ? originId : null,
});

// Two entries of one origin, one new script and one the library holds.
const entries = [entry("a", false), entry("shared", true), entry("b", true), entry("shared", true)];

describe("the bundle selection", () => {
  it.each([
    ["everything at first", [], 4, 1, 3, ["a", "shared", "b", "shared"]],
    ["a shared origin unticks both its entries", ["shared"], 2, 1, 1, ["a", "b"]],
    ["ticking it again brings both back", ["shared", "shared"], 4, 1, 3, ["a", "shared", "b", "shared"]],
    ["only the new one untaken", ["a"], 3, 0, 3, ["shared", "b", "shared"]],
    ["nothing chosen", ["a", "shared", "b"], 0, 0, 0, []],
  ])("%s", (_case, clicks, count, add, update, ids) => {
    let selection = allOrigins(entries);
    for (const originId of clicks) selection = toggledOrigin(selection, originId);
    expect(selectionSummary(entries, selection)).toEqual({ count, add, update });
    expect(selectedOriginIds(entries, selection)).toEqual(ids);
  });
});
