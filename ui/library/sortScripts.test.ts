import { beforeEach, describe, expect, it } from "vitest";
import type { Script } from "../api/types";
import { makeScript } from "./scriptFixture";
import {
  compareScripts,
  formatListDate,
  moveId,
  readSortState,
  sortScripts,
  storeSortState,
  type SortDir,
  type SortKey,
} from "./sortScripts";

beforeEach(() => localStorage.clear());

describe("the stored sort", () => {
  it.each([
    [null, null, { key: "custom", dir: "desc" }],
    ["name", "asc", { key: "name", dir: "asc" }],
    ["last_executed_at", "desc", { key: "last_executed_at", dir: "desc" }],
    ["size", "asc", { key: "custom", dir: "asc" }],
    ["Name", "up", { key: "custom", dir: "desc" }],
    ["execution_count", "", { key: "execution_count", dir: "desc" }],
  ])("key %j, direction %j → %j", (key, dir, state) => {
    if (key !== null) localStorage.setItem("dovex-list-sort-key", key);
    if (dir !== null) localStorage.setItem("dovex-list-sort-dir", dir);
    expect(readSortState()).toEqual(state);
  });

  it("reads back what was stored", () => {
    storeSortState("created_at", "asc");
    expect(localStorage.getItem("dovex-list-sort-key")).toBe("created_at");
    expect(localStorage.getItem("dovex-list-sort-dir")).toBe("asc");
    expect(readSortState()).toEqual({ key: "created_at", dir: "asc" });
  });
});

describe("sortScripts", () => {
  // Given to the sort in this order; ids name the scripts.
  const scripts: Script[] = [
    makeScript("b", {
      name: "beta",
      group_name: "Reports",
      created_at: "2024-02-01T00:00:00Z",
      updated_at: "2024-05-01T00:00:00Z",
      last_executed_at: "2024-06-01T00:00:00Z",
      execution_count: 10,
      sort_order: 2,
    }),
    makeScript("n", {
      name: "日報",
      group_name: null,
      created_at: "2024-03-01T00:00:00Z",
      updated_at: "2024-04-01T00:00:00Z",
      last_executed_at: null,
      execution_count: 0,
      sort_order: 0,
    }),
    makeScript("A", {
      name: "Alpha",
      group_name: "admin",
      created_at: "2024-01-01T00:00:00Z",
      updated_at: "2024-06-01T00:00:00Z",
      last_executed_at: "2024-05-01T00:00:00Z",
      execution_count: 9,
      sort_order: 1,
    }),
  ];
  const ids = (key: SortKey, dir: SortDir) => sortScripts(scripts, key, dir).map((script) => script.id);

  it.each<[SortKey, string[]]>([
    // "ja" collation: letters ignore case and come before kana and kanji.
    ["name", ["A", "b", "n"]],
    // A missing category sorts as empty text, before any name.
    ["group_name", ["n", "A", "b"]],
    ["created_at", ["A", "b", "n"]],
    ["updated_at", ["n", "b", "A"]],
    // Never run first when ascending.
    ["last_executed_at", ["n", "A", "b"]],
    // As numbers: 9 before 10.
    ["execution_count", ["n", "A", "b"]],
  ])("%s: ascending and, reversed, descending", (key, ascending) => {
    expect(ids(key, "asc")).toEqual(ascending);
    expect(ids(key, "desc")).toEqual([...ascending].reverse());
  });

  it.each<SortDir>(["asc", "desc"])("custom follows sort_order whatever the direction (%s)", (dir) => {
    expect(ids("custom", dir)).toEqual(["n", "A", "b"]);
  });

  it("keeps the given order of equal scripts in both directions and leaves the input alone", () => {
    const same = ["x", "y", "z"].map((id) => makeScript(id, { name: "同じ", execution_count: 3, sort_order: 1 }));
    for (const key of ["name", "execution_count", "custom", "last_executed_at", "group_name"] as SortKey[]) {
      for (const dir of ["asc", "desc"] as SortDir[]) {
        expect(sortScripts(same, key, dir).map((script) => script.id)).toEqual(["x", "y", "z"]);
      }
    }
    const before = scripts.map((script) => script.id);
    sortScripts(scripts, "name", "asc");
    expect(scripts.map((script) => script.id)).toEqual(before);
  });

  it("compares dates as text, not as times", () => {
    // Text order puts "2024-10" before "2024-9"; a date parser would not.
    const a = makeScript("a", { updated_at: "2024-10-01" });
    const b = makeScript("b", { updated_at: "2024-9-01" });
    expect(compareScripts(a, b, "updated_at", "asc")).toBeLessThan(0);
  });

  it("answers 0 for equal scripts in both directions", () => {
    const [b] = scripts;
    expect(compareScripts(b!, { ...b! }, "name", "desc")).toBe(0);
    expect(compareScripts(b!, { ...b! }, "execution_count", "asc")).toBe(0);
  });
});

describe("moveId", () => {
  it.each([
    ["A onto C: lands after C", 0, 2, ["B", "C", "A", "D"]],
    ["D onto B: lands before B", 3, 1, ["A", "D", "B", "C"]],
    ["B onto D (the last row)", 1, 3, ["A", "C", "D", "B"]],
    ["C onto A (the first row)", 2, 0, ["C", "A", "B", "D"]],
    ["onto itself", 2, 2, ["A", "B", "C", "D"]],
  ])("%s", (_case, from, to, result) => {
    const ids = ["A", "B", "C", "D"];
    expect(moveId(ids, from, to)).toEqual(result);
    expect(ids).toEqual(["A", "B", "C", "D"]);
  });
});

describe("formatListDate", () => {
  it.each([
    // Midday, so every time zone within 11 hours of UTC sees the same day.
    ["2024-03-05T12:00:00Z", "2024/3/5"],
    ["2023-12-24T12:30:00.123Z", "2023/12/24"],
    ["not a time", "not a time"],
  ])("%s → %s", (timestamp, text) => {
    expect(formatListDate(timestamp)).toBe(text);
  });
});
