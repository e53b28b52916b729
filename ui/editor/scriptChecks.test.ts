import { beforeEach, describe, expect, it } from "vitest";
import { makeField } from "../fields/testing";
import { catalogue, initCatalogue, type Translate } from "../i18n";
import { codeWarnings, pageProblems, problemLines, runInputSnapshot, withPresetDefaults } from "./scriptChecks";

initCatalogue("en");
const t: Translate = (key, values) => catalogue.t(key, values ?? {});

beforeEach(async () => {
  await catalogue.changeLanguage("en");
});

describe("code warnings", () => {
  const checkbox = makeField({ name: "flag", label: "flag", field_type: "checkbox" });
  it.each([
    ["used with double quotes", 'x = inputs["flag"]', []],
    ["used with single quotes", "x = inputs['flag']", []],
    ["used with mixed quotes", "x = inputs['flag\"]", []],
    ["not used", 'x = inputs["other"]', ['inputs["flag"] is not used in code']],
    ["used under another case", 'x = inputs["Flag"]', ['inputs["flag"] is not used in code']],
    ["compared with True", 'if inputs["flag"] == True:', ['inputs["flag"] == True/False → == "true"/"false"']],
    ["compared with False, no blanks", "if inputs['flag']==False:", ['inputs["flag"] == True/False → == "true"/"false"']],
    ["compared with the text True", 'if inputs["flag"] == "True":', []],
    ["compared with True in quotes after it", 'if inputs["flag"] == True":', []],
  ])("a checkbox %s", (_case, code, technical) => {
    expect(codeWarnings(code, [checkbox], t).map((warning) => warning.technical)).toEqual(technical);
  });

  it("reads the label as written, trims it, skips blank labels and keeps the list order", () => {
    const fields = [
      makeField({ name: "b", label: " a.b (1) " }),
      makeField({ name: "c", label: "  " }),
      makeField({ name: "d", label: "used" }),
      makeField({ name: "e", label: "x*" }),
    ];
    const code = 'inputs["used"]\ninputs["axb (1)"]\ninputs["xxx"]';
    expect(codeWarnings(code, fields, t)).toEqual([
      {
        technical: 'inputs["a.b (1)"] is not used in code',
        plain: '"a.b (1)" is not used in the script. Remove it if unnecessary',
      },
      { technical: 'inputs["x*"] is not used in code', plain: '"x*" is not used in the script. Remove it if unnecessary' },
    ]);
  });

  it("speaks Japanese", async () => {
    await catalogue.changeLanguage("ja");
    const [warning] = codeWarnings("", [makeField({ label: "名前" })], t);
    expect(warning).toEqual({
      technical: 'inputs["名前"] がコード内で使用されていません',
      plain: "「名前」がスクリプトで使われていません。不要なら削除してください",
    });
  });
});

describe("page problems", () => {
  const fields = [
    makeField({ name: "a", label: "" }),
    makeField({ name: "b", label: "dup" }),
    makeField({ name: "c", label: " dup " }),
    makeField({ name: "d", label: "need" }),
    makeField({ name: "e", label: "sheet", field_type: "file", extensions: "xlsx, csv" }),
    makeField({ name: "f", label: "folder", field_type: "directory" }),
    makeField({ name: "g", label: "n", field_type: "number", min_val: 1, max_val: 5, integer_only: true }),
    makeField({ name: "h", label: "code", pattern: "^[A-Z]+$" }),
    makeField({ name: "r", label: "asked", timing: "runtime" }),
  ];
  const values = { b: "x", c: "x", e: "/tmp/a.txt", f: "/nowhere", g: "9", h: "abc" };

  it("lists them in their order, the missing paths last, and only preset values", () => {
    const problems = pageProblems(fields, values, ["f", "gone"]);
    expect(problems.map((problem) => [problem.kind, problem.field.name])).toEqual([
      ["unnamed", "a"],
      ["duplicate_name", "c"],
      ["missing", "d"],
      ["extension_mismatch", "e"],
      ["number_invalid", "g"],
      ["pattern_mismatch", "h"],
      ["invalid_path", "f"],
    ]);
    expect(problems.at(-1)?.value).toBe("/nowhere");
  });

  it("reads one line per kind in the strip's order", () => {
    const more = [...fields, makeField({ name: "z", label: "" }), makeField({ name: "y", label: "dup", allow_empty: true })];
    const lines = problemLines(pageProblems(more, values, ["f"]), t);
    expect(lines).toEqual([
      "Unnamed fields (2)",
      "Duplicate field names: dup",
      "Missing input: need",
      "Extension mismatch: sheet (xlsx, csv)",
      "Paths not found: folder",
      "Numbers out of range: n (1 or more, 5 or less, Integer only)",
      "Invalid formats: code",
    ]);
  });

  it("has none for a script that can run", () => {
    expect(pageProblems([makeField({ label: "ok", allow_empty: true })], {}, [])).toEqual([]);
  });
});

describe("run inputs", () => {
  const fields = [
    makeField({ name: "a", timing: "preset", default_value: "stored" }),
    makeField({ name: "b", timing: "preset", default_value: "" }),
    makeField({ name: "c", timing: "runtime", default_value: "never" }),
  ];

  it("fills the defaults of preset fields the page has no value for", () => {
    expect(withPresetDefaults(fields, { b: "typed" })).toEqual({ a: "stored", b: "typed" });
    expect(withPresetDefaults(fields, { a: "" })).toEqual({ a: "" });
  });

  it("shows every preset value and the runtime values over them", () => {
    expect(JSON.parse(runInputSnapshot(fields, { a: "1" }, { c: "2", a: "3" }))).toEqual({ a: "3", b: "", c: "2" });
    expect(runInputSnapshot(fields, {}, {})).toBe('{\n  "a": "",\n  "b": ""\n}');
  });
});
