import { describe, expect, it } from "vitest";
import { makeField } from "../../fields/testing";
import { initCatalogue } from "../../i18n";
import { batchFieldMessage, batchInitialValue, runtimeGroups } from "./batchRuntime";

const t = initCatalogue("en").getFixedT("en");

describe("batchFieldMessage", () => {
  it.each([
    ["an optional text left empty", makeField({ allow_empty: true, required: false }), "", "Required"],
    ["a text of blanks", makeField(), "   ", "Required"],
    ["an unticked check box", makeField({ field_type: "checkbox" }), "", null],
    ["a file list without entries", makeField({ field_type: "file", multiple: true }), [], "Required"],
    ["a file list with one entry", makeField({ field_type: "file", multiple: true }), ["/a.txt"], null],
    ["a number that is not one", makeField({ field_type: "number" }), "abc", "Not a number"],
    ["a number below the bound", makeField({ field_type: "number", min_val: 2 }), "1", "2 or more"],
    ["a number above the bound", makeField({ field_type: "number", max_val: 10 }), "11", "10 or less"],
    ["a fraction where whole numbers are asked", makeField({ field_type: "number", integer_only: true }), "1.5", "Integer only"],
    ["a number in bounds", makeField({ field_type: "number", min_val: 0, max_val: 0 }), "0", null],
    ["a text the pattern finds nowhere", makeField({ pattern: "\\d{3}" }), "ab12", "Invalid format"],
    ["a text the unanchored pattern finds inside", makeField({ pattern: "\\d{3}" }), "ab123cd", null],
    ["a pattern that is no regular expression", makeField({ pattern: "(" }), "x", null],
    ["a pattern on a number field", makeField({ field_type: "number", pattern: "^9" }), "5", null],
  ])("%s", (_case, field, value, expected) => {
    expect(batchFieldMessage(field, value, t)).toBe(expected);
  });
});

describe("batchInitialValue", () => {
  it.each([
    ["a remembered text", makeField({ last_value: "hello" }), true, "hello"],
    ["a text without remembering", makeField({ last_value: "hello" }), false, ""],
    ["a check box without a last value", makeField({ field_type: "checkbox" }), true, ""],
    ["a list stored as JSON", makeField({ multiple: true, last_value: '["/a","/b"]' }), true, ["/a", "/b"]],
    ["a list stored as other JSON", makeField({ multiple: true, last_value: '"/a"' }), true, ['"/a"']],
    ["a list stored as a bare path", makeField({ multiple: true, last_value: "/a" }), true, []],
    ["a list without remembering", makeField({ multiple: true, last_value: '["/a"]' }), false, []],
  ])("%s", (_case, field, remember, expected) => {
    expect(batchInitialValue(field, remember)).toEqual(expected);
  });
});

describe("runtimeGroups", () => {
  it("keeps the scripts that ask for values, in run order, their fields sorted", () => {
    const items = [
      { script_id: "a", script_name: "A" },
      { script_id: "b", script_name: null },
      { script_id: "c", script_name: "C" },
    ];
    const groups = runtimeGroups(items, [
      [makeField({ name: "preset" })],
      [makeField({ name: "second", timing: "runtime", sort_order: 2 }), makeField({ name: "first", timing: "runtime", sort_order: 1 })],
      [],
    ]);
    expect(groups.map((group) => [group.scriptId, group.name, group.fields.map((field) => field.name)])).toEqual([
      ["b", "?", ["first", "second"]],
    ]);
  });
});
