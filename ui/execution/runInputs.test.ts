import { describe, expect, it } from "vitest";
import { makeField } from "../fields/testing";
import { initialRuntimeValue, inputSnapshot, isAlreadyRunning, restoresLastInput, runtimeFields } from "./runInputs";

describe("initial runtime values", () => {
  it.each([
    ["text with a last value", { last_value: "abc" }, true, "abc"],
    ["text without one", {}, true, ""],
    ["text, restoring off", { last_value: "abc" }, false, ""],
    ["checkbox without a last value", { field_type: "checkbox" }, true, "true"],
    ["checkbox, restoring off", { field_type: "checkbox", last_value: "false" }, false, "true"],
    ["checkbox with a last value", { field_type: "checkbox", last_value: "false" }, true, "false"],
    ["list with a JSON list", { field_type: "file", multiple: true, last_value: '["/a","/b"]' }, true, ["/a", "/b"]],
    ["list with JSON that is no list", { field_type: "file", multiple: true, last_value: '"/a"' }, true, ['"/a"']],
    ["list with text that is no JSON", { field_type: "file", multiple: true, last_value: "/a" }, true, []],
    ["list without a last value", { field_type: "file", multiple: true }, true, []],
    ["list, restoring off", { field_type: "file", multiple: true, last_value: '["/a"]' }, false, []],
  ])("%s", (_name, overrides, restore, expected) => {
    expect(initialRuntimeValue(makeField(overrides), restore)).toEqual(expected);
  });

  it.each([
    [null, true],
    ["true", true],
    ["False", true],
    ["false", false],
  ])("the setting %s restores: %s", (setting, restores) => {
    expect(restoresLastInput(setting)).toBe(restores);
  });
});

describe("run inputs", () => {
  it("keeps the runtime fields in their order", () => {
    const fields = [
      makeField({ name: "b", timing: "runtime", sort_order: 2 }),
      makeField({ name: "p", timing: "preset", sort_order: 0 }),
      makeField({ name: "a", timing: "runtime", sort_order: 1 }),
    ];
    expect(runtimeFields(fields).map((field) => field.name)).toEqual(["a", "b"]);
  });

  it("snapshots the preset values with the runtime values on top", () => {
    const fields = [
      makeField({ name: "p", timing: "preset", default_value: "stored" }),
      makeField({ name: "e", timing: "preset" }),
      makeField({ name: "r", timing: "runtime" }),
    ];
    expect(inputSnapshot(fields, { r: ["x"], e: "typed" })).toBe('{\n  "p": "stored",\n  "e": "typed",\n  "r": [\n    "x"\n  ]\n}');
  });

  it("knows the core's refusal of a second run", () => {
    expect(isAlreadyRunning("This script is already running")).toBe(true);
    expect(isAlreadyRunning("Script not found")).toBe(false);
    expect(isAlreadyRunning(new Error("This script is already running"))).toBe(false);
  });
});
