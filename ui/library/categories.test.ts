import { describe, expect, it } from "vitest";
import { allCategoryNames, categoryColor, categoryCounts } from "./categories";
import { makeScript } from "./scriptFixture";

describe("categoryColor", () => {
  const long = "Monthly sales figures for every regional office, 2024 edition".repeat(3);

  // Hues worked out with exact integers; "Reports" and the long name are where
  // a hash wrapped to 32 bits at every step would differ (137 and 117).
  it.each([
    ["ABC", 138],
    ["Reports", 119],
    ["", 0],
    ["a", 97],
    [long, 35],
    ["レポート", 141],
    ["経理・月次処理", 198], // h is negative here: the hue uses its magnitude
    ["😀", 259], // two UTF-16 code units
  ])("%j → hue %d", (name, hue) => {
    expect(categoryColor(name)).toBe(`hsl(${hue}, 65%, 55%)`);
  });
});

describe("categoryCounts", () => {
  const scripts = [
    makeScript("1", { group_name: "Reports" }),
    makeScript("2", { group_name: "レポート" }),
    makeScript("3", { group_name: "Reports" }),
    makeScript("4", { group_name: null }),
    makeScript("5", { group_name: "" }),
    makeScript("6", { group_name: "admin" }),
  ];

  it("counts the scripts' categories and lists custom ones without scripts at 0, each once, in ja order", () => {
    expect(categoryCounts(scripts, ["Reports", "Drafts", "Drafts"])).toEqual([
      { name: "admin", count: 1 },
      { name: "Drafts", count: 0 },
      { name: "Reports", count: 2 },
      { name: "レポート", count: 1 },
    ]);
  });

  it("is empty without categories", () => {
    expect(categoryCounts([makeScript("1")], [])).toEqual([]);
  });
});

describe("allCategoryNames", () => {
  it("takes every category of the scripts and every custom one, once each, in ja order", () => {
    const scripts = [
      makeScript("1", { group_name: "Reports" }),
      makeScript("2", { group_name: "" }),
      makeScript("3", { group_name: "backup" }),
    ];
    expect(allCategoryNames(scripts, ["日報", "Reports", "Archive"])).toEqual([
      "Archive",
      "backup",
      "Reports",
      "日報",
    ]);
  });
});
