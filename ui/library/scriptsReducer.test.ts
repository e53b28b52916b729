import { describe, expect, it } from "vitest";
import type { Script } from "../api";
import { makeScript } from "./scriptFixture";
import { initialLibraryScripts, scriptsReducer, type LibraryScripts, type ScriptsChange } from "./scriptsReducer";

// Two scripts in "Reports", one in none; the list order is a, b, c.
const fixture: Record<string, Script> = {
  a: makeScript("a", { group_name: "Reports", execution_count: 2, sort_order: 0 }),
  b: makeScript("b", { group_name: "Reports", sort_order: 1 }),
  c: makeScript("c", { sort_order: 2 }),
};
const loaded: LibraryScripts = { scripts: Object.values(fixture), loading: false };
const copy = makeScript("d", { name: "a copy" });

/** The list expected after a change: ids in order, each with what changed from the fixture. */
type Expected = Record<string, Partial<Script>>;

describe("scriptsReducer", () => {
  it.each<[string, ScriptsChange, Expected]>([
    [
      "a run's end sets its result and time",
      { type: "runFinished", id: "b", status: "error", at: "2024-05-01T10:00:00.000Z" },
      { a: {}, b: { last_status: "error", last_executed_at: "2024-05-01T10:00:00.000Z" }, c: {} },
    ],
    ["a started run counts once more", { type: "runStarted", id: "a" }, { a: { execution_count: 3 }, b: {}, c: {} }],
    ["the favourite flag takes the core's answer", { type: "favoriteSet", id: "c", favorite: true }, { a: {}, b: {}, c: { favorite: true } }],
    [
      "a new order numbers the shown scripts from 0 and leaves the others",
      { type: "reordered", ids: ["c", "a"] },
      { a: { sort_order: 1 }, b: {}, c: { sort_order: 0 } },
    ],
    ["moving into a category", { type: "movedToCategory", id: "c", category: "Ops" }, { a: {}, b: {}, c: { group_name: "Ops" } }],
    ["moving out of any category", { type: "movedToCategory", id: "a", category: null }, { a: { group_name: null }, b: {}, c: {} }],
    ["a copy goes to the end", { type: "added", script: copy }, { a: {}, b: {}, c: {}, d: copy }],
    ["a deleted script leaves", { type: "removed", id: "b" }, { a: {}, c: {} }],
    [
      "a renamed category renames it on every script that bears it",
      { type: "categoryRenamed", from: "Reports", to: "Monthly" },
      { a: { group_name: "Monthly" }, b: { group_name: "Monthly" }, c: {} },
    ],
    [
      "a category removed alone leaves its scripts without one",
      { type: "categoryCleared", name: "Reports" },
      { a: { group_name: null }, b: { group_name: null }, c: {} },
    ],
    ["a category removed with its scripts takes them along", { type: "categoryRemoved", name: "Reports" }, { c: {} }],
    ["a change for a script the page does not have changes nothing", { type: "runStarted", id: "zz" }, { a: {}, b: {}, c: {} }],
    [
      "a record read again takes its place",
      { type: "refreshed", script: { ...fixture.b!, execution_count: 4, last_status: "success" } },
      { a: {}, b: { execution_count: 4, last_status: "success" }, c: {} },
    ],
    ["a record read again that the page did not have goes to the end", { type: "refreshed", script: copy }, { a: {}, b: {}, c: {}, d: copy }],
  ])("%s", (_case, change, expected) => {
    const { scripts } = scriptsReducer(loaded, change);
    expect(scripts).toEqual(Object.entries(expected).map(([id, changed]) => ({ ...fixture[id], ...changed })));
  });

  it.each<[string, ScriptsChange, LibraryScripts]>([
    ["the list arrives", { type: "loaded", scripts: [fixture.a!] }, { scripts: [fixture.a!], loading: false }],
    ["the list cannot be read", { type: "loadFailed" }, { scripts: [], loading: false }],
    ["a change before the list", { type: "runStarted", id: "a" }, { scripts: [], loading: true }],
  ])("loading ends only when %s", (_case, change, expected) => {
    expect(scriptsReducer(initialLibraryScripts, change)).toEqual(expected);
  });

  it("applies answers to the list as it is when they arrive", () => {
    const changes: ScriptsChange[] = [
      { type: "favoriteSet", id: "a", favorite: true },
      { type: "removed", id: "c" },
      { type: "runStarted", id: "a" },
    ];
    const { scripts } = changes.reduce(scriptsReducer, loaded);
    expect(scripts).toEqual([{ ...fixture.a, favorite: true, execution_count: 3 }, fixture.b]);
  });
});
