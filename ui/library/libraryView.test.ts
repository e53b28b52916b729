import { describe, expect, it } from "vitest";
import type { ScriptSummary } from "../api";
import { makeScript } from "./scriptFixture";
import { NEW_SCRIPT_TEMPLATE, scriptsForView, searchKeys, viewTitleKey } from "./libraryView";

const script = makeScript;

const library = [
  script("a", { name: "xABCx", group_name: "Reports", favorite: true }),
  script("b", { description: "has Abc inside", script_type: "browser" }),
  script("c", { group_name: "Reports" }),
  script("d", { name: "other", group_name: "Tools", updated_at: "2026-03-01T00:00:00+00:00" }),
];
const ids = (list: ScriptSummary[]) => list.map((s) => s.id);

describe("scriptsForView", () => {
  it.each([
    ["all without a category", "all", null, "", ["a", "b", "c", "d"]],
    ["a category", "all", "Reports", "", ["a", "c"]],
    ["favourites", "favorites", null, "", ["a"]],
    ["browser scripts", "browser", null, "", ["b"]],
    ["a category outside the view all is ignored", "favorites", "Tools", "", ["a"]],
    ["an unknown stored view shows everything", "size", null, "", ["a", "b", "c", "d"]],
    ["an unknown view with a category still shows everything", "size", "Reports", "", ["a", "b", "c", "d"]],
    ["search over name and description, any case", "all", null, "abc", ["a", "b"]],
    ["search inside a category", "all", "Reports", "ABC", ["a"]],
    ["spaces only filter nothing", "all", null, "   ", ["a", "b", "c", "d"]],
    ["surrounding spaces are part of the text", "all", null, " abc", ["b"]],
  ])("%s", (_case, view, category, search, expected) => {
    expect(ids(scriptsForView(library, view, category, search))).toEqual(expected);
  });

  it.each([
    ["within the name", { name: "Monthly Report" }, "ly rep", true],
    ["within the description", { description: "Sends the invoices" }, "invoice", true],
    ["letters beyond ASCII in any case", { name: "ÄRGER Ölmühle" }, "ärger ö", true],
    ["across the end of the name and the start of the description", { name: "ab", description: "cd" }, "bc", false],
  ])("search %s", (_case, fields, search, found) => {
    const one = [script("s", fields)];
    for (const keyOf of [undefined, searchKeys(one)]) {
      expect(ids(scriptsForView(one, "all", null, search, keyOf))).toEqual(found ? ["s"] : []);
    }
  });

  it("search keys made for an earlier list still find a script changed since", () => {
    const keyOf = searchKeys(library);
    const renamed = { ...library[3]!, name: "Quarterly" };
    const changed = [...library.slice(0, 3), renamed];
    expect(ids(scriptsForView(changed, "all", null, "quarterly", keyOf))).toEqual(["d"]);
    expect(ids(scriptsForView(changed, "all", null, "other", keyOf))).toEqual([]);
  });

  it("recent holds the ten latest updates, newest first", () => {
    const twelve = Array.from({ length: 12 }, (_, i) =>
      script(`s${i}`, { updated_at: `2026-01-${String(i + 1).padStart(2, "0")}T00:00:00+00:00` }),
    );
    expect(ids(scriptsForView(twelve, "recent", null, ""))).toEqual(
      ["s11", "s10", "s9", "s8", "s7", "s6", "s5", "s4", "s3", "s2"],
    );
    expect(ids(scriptsForView(library.slice(0, 2), "recent", null, ""))).toEqual(["a", "b"]);
  });
});

describe("viewTitleKey", () => {
  it.each([
    ["favorites", null, "sidebar.favorites"],
    ["recent", "Reports", "sidebar.recent"],
    ["browser", null, "sidebar.browser"],
    ["batch", null, "sidebar.batch"],
    ["schedule", null, "sidebar.schedule"],
    ["all", null, "sidebar.allScripts"],
    ["all", "Reports", null],
    ["size", null, "sidebar.allScripts"],
    ["size", "Reports", null],
  ])("%s with %s", (view, category, key) => {
    expect(viewTitleKey(view, category)).toBe(key);
  });
});

it("a new script starts from the nine-line template", () => {
  const lines = NEW_SCRIPT_TEMPLATE.split("\n");
  expect(lines).toHaveLength(9);
  expect(lines[4]).toBe("    inputs = json.load(f)");
  expect([lines[2], lines[5], lines[7]]).toEqual(["", "", ""]);
  expect(lines[8]).toBe('print("完了")');
});
