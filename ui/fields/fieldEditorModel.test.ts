import { describe, expect, it } from "vitest";
import type { InputField } from "../api/types";
import {
  browseFilters,
  changeField,
  labelProblems,
  moveField,
  newField,
  renameFieldReferences,
  toFieldRequests,
  unresolvedVariables,
} from "./fieldEditorModel";
import { makeField } from "./testing";

describe("toFieldRequests", () => {
  it("sends the fields in order, named by their trimmed label, else their name, else their position", () => {
    const fields = [
      makeField({ id: "c", name: "", label: "  ", sort_order: 5 }),
      makeField({ id: "a", name: "old", label: " path ", sort_order: 0, required: false, extensions: "", pattern: "" }),
      makeField({ id: "b", name: "kept", label: "", sort_order: 2 }),
    ];
    const requests = toFieldRequests(fields, {}, "s7");
    expect(requests.map((r) => [r.name, r.label, r.sort_order])).toEqual([
      ["path", "path", 0],
      ["kept", "", 1],
      ["field_2", "", 2],
    ]);
    expect(requests[0]).toMatchObject({ script_id: "s7", required: true, extensions: null, pattern: null });
  });

  it.each<[string, Partial<InputField>, Record<string, string>, string | null]>([
    ["a preset value from the values", { default_value: "stored" }, { path: "typed" }, "typed"],
    ["an empty preset value, sent as it is", { default_value: "stored" }, { path: "" }, ""],
    ["no preset value: the field's own default", { default_value: "stored" }, {}, "stored"],
    ["no value and no default", {}, {}, null],
    ["a runtime field keeps its default", { timing: "runtime", default_value: "d" }, { path: "typed" }, "d"],
    ["a runtime field with an empty default", { timing: "runtime", default_value: "" }, {}, null],
  ])("default value: %s", (_, field, values, expected) => {
    const [request] = toFieldRequests([makeField({ name: "path", label: "path", ...field })], values, "s1");
    expect(request?.default_value).toBe(expected);
  });
});

describe("changeField", () => {
  it.each<[string, Partial<InputField>, Partial<InputField>, Partial<InputField>]>([
    ["a preset text made a checkbox turns runtime without default",
      { timing: "preset", default_value: "x" }, { field_type: "checkbox" }, { timing: "runtime", default_value: null }],
    ["a preset text made a drop-down turns runtime",
      { timing: "preset", default_value: "x" }, { field_type: "select" }, { timing: "runtime", default_value: null }],
    ["a runtime field made a checkbox keeps its default",
      { timing: "runtime", default_value: "x" }, { field_type: "checkbox" }, { timing: "runtime", default_value: "x" }],
    ["a file made a text loses multiple and extensions",
      { field_type: "file", timing: "runtime", multiple: true, extensions: "csv" }, { field_type: "text" },
      { multiple: false, extensions: null, timing: "runtime" }],
    ["a file stays a file with its extensions",
      { field_type: "file", extensions: "csv" }, { field_type: "file" }, { extensions: "csv" }],
    ["runtime files made preset lose multiple and the last value",
      { field_type: "file", timing: "runtime", multiple: true, last_value: "/a" }, { timing: "preset" },
      { multiple: false, last_value: null }],
    ["a field made runtime loses its default", { default_value: "x" }, { timing: "runtime" }, { default_value: null }],
    // The name is what the values are kept under and what is saved: the trimmed label.
    ["a label becomes the name, trimmed", { name: "old" }, { label: " new " }, { name: "new", label: " new " }],
    ["a blank label keeps the name", { name: "old" }, { label: " " }, { name: "old", label: " " }],
    ["other settings change alone", { name: "n" }, { pattern: "^a" }, { name: "n", pattern: "^a" }],
  ])("%s", (_, field, changes, expected) => {
    expect(changeField(makeField(field), changes)).toMatchObject(expected);
  });
});

describe("labelProblems", () => {
  const named = (id: string, label: string, name = label, sort_order = 0) => makeField({ id, name, label, sort_order });
  it.each<[string, InputField[], Record<string, string>]>([
    ["distinct labels", [named("a", "alpha"), named("b", "beta", "beta", 1)], {}],
    ["a label repeating another marks both", [named("a", "alpha"), named("b", "alpha", "beta", 1)], { a: "duplicate", b: "duplicate" }],
    ["repeats are found after trimming", [named("a", "alpha"), named("b", " alpha ", "beta", 1)], { a: "duplicate", b: "duplicate" }],
    ["letter case makes another name", [named("a", "alpha"), named("b", "Alpha", "beta", 1)], {}],
    ["a blank label", [named("a", "alpha"), named("b", "  ", "beta", 1)], { b: "empty" }],
    ["an empty label", [named("a", "", "alpha")], { a: "empty" }],
    // The core names a field added without a label after its position.
    ["a field not stored yet may have no label", [named("a", "alpha"), named("", "", "", 1)], {}],
    ["a label taking the name the new field gets", [named("a", "field_1"), named("", "", "", 1)], { a: "duplicate" }],
  ])("%s", (_, fields, expected) => {
    expect(Object.fromEntries(labelProblems(fields))).toEqual(expected);
  });
});

describe("renameFieldReferences", () => {
  it.each([
    ["both quote styles", `a = inputs["path"]\nb = inputs['path']\nc = inputs["paths"]`, "path", "src",
      `a = inputs["src"]\nb = inputs['src']\nc = inputs["paths"]`],
    ["regex characters taken literally", `x = inputs["a.b(1)*"]\ny = inputs["aXb(1)*"]`, "a.b(1)*", "c$&d",
      `x = inputs["c$&d"]\ny = inputs["aXb(1)*"]`],
    ["mixed quotes left alone", `inputs["path']`, "path", "src", `inputs["path']`],
    ["other spellings left alone", `inputs [ "path" ] or input["path"] or inputs.get("path")`, "path", "src",
      `inputs [ "path" ] or input["path"] or inputs.get("path")`],
  ])("%s", (_, code, from, to, expected) => {
    expect(renameFieldReferences(code, from, to)).toBe(expected);
  });
});

describe("unresolvedVariables", () => {
  it("lists each name the code reads and no field has, in order of first use", () => {
    const code = `m = inputs["mode"]\np = inputs['path']\nx = inputs["out']\nm2 = inputs['mode']\ne = inputs[""]\nq = inputs["a'b"]`;
    expect(unresolvedVariables(code, [makeField({ name: "path" })])).toEqual(["mode", "out"]);
  });

  it("compares with the field's name, not its label", () => {
    expect(unresolvedVariables(`inputs["Path"]`, [makeField({ name: "path", label: "Path" })])).toEqual(["Path"]);
  });
});

describe("moveField", () => {
  const fields = ["a", "b", "c", "d"].map((id, order) => makeField({ id, sort_order: order })).reverse();
  it.each([
    ["down", "a", "c", ["b", "c", "a", "d"]],
    ["up", "d", "b", ["a", "d", "b", "c"]],
  ])("moves a field %s and renumbers all", (_, from, to, order) => {
    const moved = moveField(fields, from, to);
    expect(moved?.map((f) => f.id)).toEqual(order);
    expect(moved?.map((f) => f.sort_order)).toEqual([0, 1, 2, 3]);
  });

  it("changes nothing on itself or an unknown target", () => {
    expect(moveField(fields, "a", "a")).toBeNull();
    expect(moveField(fields, "a", "zz")).toBeNull();
  });
});

describe("browseFilters", () => {
  it.each([
    [".XLSX, csv", [{ name: "XLSX, csv", extensions: ["XLSX", "csv"] }]],
    [" , .", [{ name: "All", extensions: ["*"] }]],
    [null, [{ name: "All", extensions: ["*"] }]],
  ])("%s", (extensions, filters) => {
    expect(browseFilters(extensions)).toEqual(filters);
  });
});

it("makes a new field as a preset text field at the end", () => {
  expect(newField("s1", 2)).toEqual(makeField({ id: "", name: "", label: "", sort_order: 2 }));
  expect(newField("s1", 0, "mode")).toMatchObject({ name: "mode", label: "mode", timing: "preset", field_type: "text" });
});
