import { describe, expect, it } from "vitest";
import type { InputField } from "../api/types";
import {
  fieldEditorReducer,
  initialFieldEditorState,
  labelVerdict,
  type FieldEditorChange,
  type FieldEditorState,
  type LabelVerdict,
} from "./fieldEditorState";
import { makeField } from "./testing";

// Two fields the editor has seen: "path" with its label, "b" added without one.
const path = makeField({ id: "a", name: "path", label: "path" });
const unnamed = makeField({ id: "b", name: "field_2", label: "" });
const seen: FieldEditorState = {
  ...initialFieldEditorState,
  open: new Set(["a"]),
  committed: new Map([
    ["a", "path"],
    ["b", null],
  ]),
};

/** The parts of the state a change is expected to leave different from `seen`. */
type Expected = Partial<Record<keyof FieldEditorState, unknown>>;

describe("fieldEditorReducer", () => {
  it.each<[string, FieldEditorChange, Expected]>([
    [
      "a field seen first keeps its trimmed label as the code's name; one without a label has none",
      { type: "listed", fields: [path, makeField({ id: "c", label: " out " }), makeField({ id: "d", label: "  " })] },
      {
        committed: new Map([
          ["a", "path"],
          ["b", null],
          ["c", "out"],
          ["d", null],
        ]),
      },
    ],
    [
      "a field seen before keeps its accepted label whatever it shows now",
      { type: "listed", fields: [makeField({ id: "a", label: "typing" }), makeField({ id: "b", label: "new" })] },
      {},
    ],
    [
      "an added field opens, plays its opening and waits for the focus",
      { type: "added", id: "c" },
      { open: new Set(["a", "c"]), opening: new Set(["c"]), focusPending: "c" },
    ],
    ["a toggle closes an open card", { type: "toggled", id: "a" }, { open: new Set() }],
    ["a toggle opens a closed card", { type: "toggled", id: "b" }, { open: new Set(["a", "b"]) }],
    ["a label accepted becomes the code's name", { type: "labelAccepted", id: "a", label: "src" }, { committed: new Map([["a", "src"], ["b", null]]) }],
    ["a new field's first label becomes its name", { type: "labelAccepted", id: "b", label: "out" }, { committed: new Map([["a", "path"], ["b", "out"]]) }],
    ["an emptied label accepts nothing", { type: "labelAccepted", id: "a", label: "" }, {}],
    ["the delete question names its field", { type: "deleteAsked", field: path }, { deleting: path }],
    ["a removed field's label names nothing any more", { type: "removed", id: "a" }, { committed: new Map([["a", null], ["b", null]]) }],
  ])("%s", (_case, change, expected) => {
    expect(fieldEditorReducer(seen, change)).toEqual({ ...seen, ...expected });
  });

  it("follows a new field from its adding to its focus and its opening played", () => {
    const changes: FieldEditorChange[] = [
      { type: "added", id: "c" },
      { type: "listed", fields: [path, unnamed, makeField({ id: "c", label: "" })] },
      { type: "focused" },
      { type: "opened", id: "c" },
    ];
    const state = changes.reduce(fieldEditorReducer, seen);
    expect(state).toEqual({ ...seen, open: new Set(["a", "c"]), committed: new Map([...seen.committed, ["c", null]]) });
  });

  it("closes the delete question when the field goes or the question is dismissed", () => {
    const asked = fieldEditorReducer(seen, { type: "deleteAsked", field: path });
    expect(fieldEditorReducer(asked, { type: "deleteDismissed" }).deleting).toBeNull();
    expect(fieldEditorReducer(asked, { type: "removed", id: "a" }).deleting).toBeNull();
  });

  it.each<FieldEditorChange>([
    { type: "listed", fields: [path, unnamed] },
    { type: "focused" },
    { type: "opened", id: "a" },
    { type: "labelAccepted", id: "a", label: "path" },
  ])("leaves the state as it is when $type changes nothing", (change) => {
    expect(fieldEditorReducer(seen, change)).toBe(seen);
  });
});

describe("labelVerdict", () => {
  const fields: InputField[] = [path, unnamed, makeField({ id: "c", name: "mode", label: " mode " })];
  it.each<[string, string, string, LabelVerdict]>([
    ["a label another field has (trimmed) is refused, the accepted one comes back", "a", "mode", { kind: "refused", restore: "path" }],
    ["a new field refused has nothing to come back", "b", "path", { kind: "refused", restore: null }],
    ["a changed label renames the code's references", "a", "src", { kind: "accepted", renamedFrom: "path" }],
    ["the same label renames nothing", "a", "path", { kind: "accepted", renamedFrom: null }],
    ["an emptied label is kept and renames nothing", "a", "", { kind: "accepted", renamedFrom: null }],
    ["a new field's first label renames nothing", "b", "out", { kind: "accepted", renamedFrom: null }],
  ])("%s", (_case, id, label, expected) => {
    expect(labelVerdict(seen, fields, id, label)).toEqual(expected);
  });
});
