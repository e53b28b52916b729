import { describe, expect, it } from "vitest";
import type { BlockField } from "./fieldsBlock";
import { blockFieldRequests, diffFields, fieldDifferences, mergeBlockFields, mergeChangedField } from "./fieldsDiff";
import { makeField } from "./testing";

const proposal = (overrides: Partial<BlockField> = {}): BlockField => ({
  name: "f1",
  field_type: "text",
  timing: "preset",
  multiple: false,
  allow_empty: false,
  required: true,
  options: null,
  extensions: null,
  min_val: null,
  max_val: null,
  integer_only: false,
  pattern: null,
  default_value: null,
  ...overrides,
});

describe("fieldDifferences", () => {
  it.each<[string, Parameters<typeof makeField>[0], Partial<BlockField>, string[]]>([
    ["nothing", {}, {}, []],
    ["only required, default and label", { required: false, default_value: "a", label: "x" },
      { required: true, default_value: "b" }, []],
    ["empty texts against none", { extensions: "", pattern: "", options: [] }, {}, []],
    ["type and timing", {}, { field_type: "file", timing: "runtime" }, ["type: text → file", "timing: preset → runtime"]],
    ["the flags", {}, { multiple: true, allow_empty: true, integer_only: true },
      ["multiple: false → true", "allow_empty: false → true", "integer_only: false → true"]],
    ["extensions added and removed", { extensions: "csv" }, { extensions: "csv,txt" }, ["extensions: csv → csv,txt"]],
    ["extensions dropped", { extensions: "csv" }, {}, ["extensions: csv → —"]],
    ["options in another order", { options: ["a", "b"] }, { options: ["b", "a"] }, ["options が変更されています"]],
    ["bounds", { min_val: 0 }, { min_val: 1, max_val: 10 }, ["min_val: 0 → 1", "max_val: — → 10"]],
    ["a pattern", { pattern: "^a$" }, { pattern: "^b$" }, ["pattern が変更されています"]],
    ["everything, in order", { field_type: "number", min_val: 1, max_val: 2, pattern: "x", options: ["a"] },
      { field_type: "select", timing: "runtime", multiple: true, allow_empty: true, extensions: "csv", integer_only: true },
      ["type: number → select", "timing: preset → runtime", "multiple: false → true", "allow_empty: false → true",
        "extensions: — → csv", "options が変更されています", "min_val: 1 → —", "max_val: 2 → —",
        "integer_only: false → true", "pattern が変更されています"]],
  ])("compares %s", (_, current, proposed, texts) => {
    expect(fieldDifferences(makeField(current), proposal(proposed))).toEqual(texts);
  });
});

describe("diffFields", () => {
  it("sorts the proposals into added, changed and unchanged in block order", () => {
    const current = [
      makeField({ id: "a", name: "same" }),
      makeField({ id: "b", name: "other", field_type: "number" }),
      makeField({ id: "c", name: "other", field_type: "date" }),
    ];
    const diff = diffFields(current, [
      proposal({ name: "new" }),
      proposal({ name: "other", field_type: "date" }),
      proposal({ name: "same", field_type: "file" }),
      proposal({ name: "same2" }),
    ]);
    expect(diff.added.map((f) => f.name)).toEqual(["new", "same2"]);
    // The later of two fields of one name is the one compared.
    expect(diff.unchanged.map((f) => f.name)).toEqual(["other"]);
    expect(diff.changed).toEqual([
      { existing: current[0], proposed: proposal({ name: "same", field_type: "file" }), differences: ["type: text → file"] },
    ]);
  });
});

describe("merging accepted proposals", () => {
  it("keeps a changed field's identity, order, label and remembered input", () => {
    const existing = makeField({ id: "id1", name: "path", label: "Path", sort_order: 3, last_value: "/last", default_value: "/d" });
    const merged = mergeChangedField(
      existing,
      proposal({ name: "path", field_type: "file", timing: "runtime", multiple: true, extensions: "csv", required: false, default_value: "/p" }),
    );
    expect(merged).toEqual({
      ...existing,
      field_type: "file",
      timing: "runtime",
      multiple: true,
      extensions: "csv",
      required: false,
    });
  });

  it.each([
    ["a blank label becomes the name", { label: " " }, { label: "path" }],
    ["a missing default takes the proposed one", { default_value: null }, { default_value: "/p" }],
    ["an empty default takes the proposed one", { default_value: "" }, { default_value: "/p" }],
  ])("%s", (_, current, expected) => {
    const merged = mergeChangedField(makeField({ name: "path", ...current }), proposal({ name: "path", default_value: "/p" }));
    expect(merged).toMatchObject(expected);
  });

  it("appends added fields after the current ones and keeps fields the block does not mention", () => {
    const current = [4, 0, 2, 1, 3].map((order) => makeField({ id: `id${order}`, name: `n${order}`, sort_order: order }));
    const merged = mergeBlockFields(
      current,
      [proposal({ name: "n1" }), proposal({ name: "extra", field_type: "date", timing: "runtime" })],
      [proposal({ name: "n2", field_type: "number" })],
      "s1",
    );
    expect(merged.map((f) => [f.name, f.sort_order, f.field_type])).toEqual([
      ["n0", 0, "text"], ["n1", 1, "text"], ["n2", 2, "number"], ["n3", 3, "text"], ["n4", 4, "text"], ["extra", 5, "date"],
    ]);
    expect(merged[2]?.id).toBe("id2");
    expect(merged[5]).toMatchObject({ id: "", script_id: "s1", label: "extra", last_value: null, timing: "runtime" });
  });

  it("sends every merged field with its position and settings", () => {
    const fields = [makeField({ id: "x", name: "a", label: "A", sort_order: 7, options: ["o"], last_value: "keep" })];
    expect(blockFieldRequests(fields, "s9")).toEqual([
      {
        script_id: "s9", name: "a", label: "A", field_type: "text", required: true, options: ["o"], sort_order: 0,
        timing: "preset", multiple: false, extensions: null, min_val: null, max_val: null, integer_only: false,
        pattern: null, default_value: null, allow_empty: false,
      },
    ]);
  });
});
