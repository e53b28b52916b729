import { beforeEach, describe, expect, it } from "vitest";
import {
  addCustomCategory,
  readCustomCategories,
  readStoredCategory,
  readStoredView,
  removeCustomCategory,
  renameCustomCategory,
  storeCategory,
  storeView,
} from "./sidebarState";

const CUSTOM = "dovex-sidebar-custom-categories";
const stored = () => localStorage.getItem(CUSTOM);

beforeEach(() => localStorage.clear());

describe("the stored view", () => {
  it.each([
    [null, "all"],
    ["", "all"],
    ["favorites", "favorites"],
    ["something-newer", "something-newer"],
  ])("%j reads as %j", (text, view) => {
    if (text !== null) localStorage.setItem("dovex-sidebar-view", text);
    expect(readStoredView()).toBe(view);
  });

  it("reads back what was stored", () => {
    storeView("schedule");
    expect(readStoredView()).toBe("schedule");
  });
});

describe("the stored category", () => {
  it("is none when missing, the name once stored, and gone again when none is selected", () => {
    expect(readStoredCategory()).toBeNull();
    storeCategory("Reports");
    expect(readStoredCategory()).toBe("Reports");
    storeCategory(null);
    expect(localStorage.getItem("dovex-sidebar-category")).toBeNull();
    expect(readStoredCategory()).toBeNull();
  });
});

describe("readCustomCategories", () => {
  it.each([
    ["missing", null, []],
    ["not JSON", "[Reports", []],
    ["an object", '{"0":"Reports"}', []],
    ["a text", '"Reports"', []],
    ["null", "null", []],
    ["texts", '["Reports","日報"]', ["Reports", "日報"]],
    ["mixed members", '["Reports",1,null,{"a":1},["x"],"Drafts",true]', ["Reports", "Drafts"]],
  ])("%s → %j", (_case, text, list) => {
    if (text !== null) localStorage.setItem(CUSTOM, text);
    expect(readCustomCategories()).toEqual(list);
  });
});

describe("custom category operations", () => {
  it("add appends and stores a new name, and leaves a present one alone", () => {
    const list = ["Reports"];
    const added = addCustomCategory(list, "Drafts");
    expect(added).toEqual(["Reports", "Drafts"]);
    expect(list).toEqual(["Reports"]);
    expect(stored()).toBe('["Reports","Drafts"]');

    localStorage.clear();
    expect(addCustomCategory(added, "Reports")).toBe(added);
    expect(stored()).toBeNull();
  });

  it("remove takes a present name out and stores, and leaves an absent one alone", () => {
    const list = ["Reports", "Drafts", "日報"];
    expect(removeCustomCategory(list, "Drafts")).toEqual(["Reports", "日報"]);
    expect(stored()).toBe('["Reports","日報"]');

    localStorage.clear();
    expect(removeCustomCategory(list, "Archive")).toBe(list);
    expect(stored()).toBeNull();
  });

  it("rename puts the new name last when the old one was custom, and stores", () => {
    expect(renameCustomCategory(["Reports", "Drafts", "日報"], "Reports", "Monthly")).toEqual([
      "Drafts",
      "日報",
      "Monthly",
    ]);
    expect(stored()).toBe('["Drafts","日報","Monthly"]');
  });

  it("rename of a category only scripts bore adds nothing, yet stores the list", () => {
    const list = ["Drafts"];
    expect(renameCustomCategory(list, "Reports", "Monthly")).toEqual(["Drafts"]);
    expect(stored()).toBe('["Drafts"]');
  });

  it("what is stored reads back", () => {
    const list = addCustomCategory(addCustomCategory([], "Reports"), "経理");
    renameCustomCategory(list, "Reports", "Monthly");
    expect(readCustomCategories()).toEqual(["経理", "Monthly"]);
  });
});
