import { beforeEach, describe, expect, it, vi } from "vitest";
import type { InputField } from "../api/types";
import { catalogue, initCatalogue } from "../i18n";
import { makeField } from "./testing";
import {
  describeFieldError,
  fieldErrorMessages,
  findDuplicateLabels,
  findExtensionMismatches,
  findInvalidNumbers,
  findMissingPaths,
  findMissingValues,
  findInvalidDates,
  findPatternMismatches,
  findUnnamedFields,
  shortFieldError,
  validateFieldValues,
  validatePresetDefaults,
  type FieldError,
  type FieldValues,
  type TimingFilter,
} from "./validation";

initCatalogue("en");

beforeEach(async () => {
  await catalogue.changeLanguage("en");
});

const names = (fields: InputField[]) => fields.map((field) => field.name);
const labelled = (...labels: string[]) => labels.map((label, index) => makeField({ name: `f${index}`, label }));

describe("definitions", () => {
  it.each([
    ["named fields", ["Input", "Output"], []],
    ["empty and blank labels", ["Input", "", "   ", "\t"], ["f1", "f2", "f3"]],
  ])("findUnnamedFields: %s", (_case, labels, expected) => {
    expect(names(findUnnamedFields(labelled(...labels)))).toEqual(expected);
  });

  it.each([
    ["distinct labels", ["A", "B"], []],
    ["labels differing only by surrounding blanks", ["Input", " Input  "], ["f1"]],
    ["three of a kind: all but the first", ["A", "B", "A", "A"], ["f2", "f3"]],
    ["blank labels are not duplicates", ["", " ", "A"], []],
    ["case tells labels apart", ["Name", "name"], []],
  ])("findDuplicateLabels: %s", (_case, labels, expected) => {
    expect(names(findDuplicateLabels(labelled(...labels)))).toEqual(expected);
  });
});

describe("findMissingValues", () => {
  it.each<[string, Partial<InputField>, string | string[] | undefined, TimingFilter, boolean]>([
    ["no entry", {}, undefined, "preset", true],
    ["blank text", {}, "  ", "preset", true],
    ["empty list", { field_type: "file", multiple: true }, [], "preset", true],
    ["a text", {}, "x", "preset", false],
    ["a list with a path", { field_type: "file", multiple: true }, ["/a"], "preset", false],
    ["a required check box", { field_type: "checkbox", required: true }, undefined, "preset", false],
    ["a field that may stay empty", { allow_empty: true }, "", "preset", false],
    ["an unnamed field", { label: " " }, "", "preset", false],
    ["a run-time field, preset filter", { timing: "runtime" }, "", "preset", false],
    ["a run-time field, run-time filter", { timing: "runtime" }, "", "runtime", true],
    ["a preset field, run-time filter", {}, "", "runtime", false],
    ["a run-time field, both", { timing: "runtime" }, "", "both", true],
  ])("%s → %s", (_case, overrides, value, timing, reported) => {
    const fields = [makeField({ name: "f", ...overrides })];
    const values: FieldValues = value === undefined ? {} : { f: value };
    expect(names(findMissingValues(fields, values, timing))).toEqual(reported ? ["f"] : []);
  });

  it("filters by preset when no timing is given", () => {
    const fields = [makeField({ name: "p" }), makeField({ name: "r", timing: "runtime" })];
    expect(names(findMissingValues(fields, {}))).toEqual(["p"]);
  });
});

describe("findExtensionMismatches", () => {
  const file = { field_type: "file", extensions: "xlsx, .CSV" };
  it.each<[string, Partial<InputField>, string | string[] | undefined, boolean]>([
    ["listed extension in another case", file, "/data/a.Csv", false],
    ["other extension", file, "/data/a.txt", true],
    ["no dot at all", file, "/data/README", true],
    ["empty value", file, "", false],
    ["no entry", file, undefined, false],
    ["field without extensions", { field_type: "file" }, "/data/a.txt", false],
    ["extensions text of commas only", { field_type: "file", extensions: " , " }, "/data/a.txt", false],
    ["a folder field", { field_type: "directory", extensions: "csv" }, "/data/a.txt", false],
    ["wrong first path of a list", { ...file, multiple: true }, ["/a.txt", "/b.csv"], true],
    ["wrong second path only", { ...file, multiple: true }, ["/b.csv", "/a.txt"], false],
    ["empty list", { ...file, multiple: true }, [], false],
    ["a run-time field", { ...file, timing: "runtime" }, "/data/a.txt", false],
  ])("%s → %s", (_case, overrides, value, reported) => {
    const fields = [makeField({ name: "f", ...overrides })];
    const values: FieldValues = value === undefined ? {} : { f: value };
    expect(names(findExtensionMismatches(fields, values))).toEqual(reported ? ["f"] : []);
  });
});

describe("findInvalidNumbers", () => {
  it.each<[string, Partial<InputField>, string, string | null]>([
    ["letters", {}, "abc", "nan"],
    ["a number with trailing letters", {}, "12px", "nan"],
    ["below the minimum", { min_val: 1 }, "0", "min"],
    ["below a minimum of zero", { min_val: 0 }, "-1", "min"],
    ["above the maximum", { max_val: 10 }, "11", "max"],
    ["above a maximum of zero", { max_val: 0 }, "0.5", "max"],
    ["not whole", { integer_only: true }, "2.5", "integer"],
    ["on both bounds", { min_val: 5, max_val: 5, integer_only: true }, "5", null],
    ["inside, with surrounding blanks", { min_val: 1, max_val: 10, integer_only: true }, " 7 ", null],
    ["written with an exponent", { max_val: 100 }, "1e3", "max"],
    ["minimum checked before whole", { min_val: 3, integer_only: true }, "2.5", "min"],
    ["maximum checked before whole", { max_val: 2, integer_only: true }, "2.5", "max"],
    ["blanks are not tested", { min_val: 1 }, "   ", null],
    ["a decimal where decimals are allowed", { min_val: 0, max_val: 1 }, "0.25", null],
  ])("%s: %j → %s", (_case, overrides, value, reason) => {
    const fields = [makeField({ name: "n", field_type: "number", ...overrides })];
    const found = findInvalidNumbers(fields, { n: value });
    expect(found.map((entry) => ({ name: entry.field.name, value: entry.value, reason: entry.reason }))).toEqual(
      reason === null ? [] : [{ name: "n", value, reason }],
    );
  });

  it("tests only number fields that pass the filter", () => {
    const fields = [
      makeField({ name: "t", field_type: "text" }),
      makeField({ name: "r", field_type: "number", timing: "runtime" }),
      makeField({ name: "p", field_type: "number" }),
    ];
    const values = { t: "abc", r: "abc", p: "abc" };
    expect(findInvalidNumbers(fields, values).map((entry) => entry.field.name)).toEqual(["p"]);
    expect(findInvalidNumbers(fields, values, "both").map((entry) => entry.field.name)).toEqual(["r", "p"]);
  });
});

describe("findPatternMismatches", () => {
  it.each<[string, Partial<InputField>, string, boolean]>([
    ["anchored digits, digits then a letter", { pattern: "^\\d+$" }, "12a", true],
    ["anchored digits, digits", { pattern: "^\\d+$" }, "123", false],
    ["unanchored digit class matches inside", { pattern: "\\d" }, "a1b", false],
    ["unanchored digit class, no digit", { pattern: "\\d" }, "abc", true],
    ["an invalid expression blocks nothing", { pattern: "[a-" }, "anything", false],
    ["no pattern", { pattern: null }, "anything", false],
    ["blank value is not tested", { pattern: "^\\d+$" }, "  ", false],
    ["a pattern on a username field", { field_type: "username", pattern: "^\\d+$" }, "abc", false],
  ])("%s → %s", (_case, overrides, value, reported) => {
    const fields = [makeField({ name: "t", field_type: "text", ...overrides })];
    expect(names(findPatternMismatches(fields, { t: value }))).toEqual(reported ? ["t"] : []);
  });
});

describe("findInvalidDates", () => {
  it.each<[string, Partial<InputField>, string, boolean]>([
    ["a day", {}, "2026-12-16", false],
    ["blank", {}, " ", false],
    ["typed in another form", {}, "2026/12/16", true],
    ["no day of the calendar", {}, "2026-02-30", true],
    ["half typed", {}, "2026-1", true],
    ["a run-time field under the preset filter", { timing: "runtime" }, "soon", false],
    ["a text field", { field_type: "text" }, "soon", false],
  ])("%s → %s", (_case, overrides, value, reported) => {
    const fields = [makeField({ name: "d", field_type: "date", ...overrides })];
    expect(names(findInvalidDates(fields, { d: value }))).toEqual(reported ? ["d"] : []);
  });

  it("reports a date that names no day as a wrong form", () => {
    const field = makeField({ name: "d", label: "Day", field_type: "date", timing: "runtime" });
    expect(validateFieldValues([field], { d: "2026-13-01" }, "runtime").allErrors).toEqual([
      { kind: "pattern_mismatch", field, value: "2026-13-01" },
    ]);
  });
});

describe("validateFieldValues", () => {
  const fields = [
    makeField({ name: "count", label: "Count", field_type: "number", min_val: 1 }),
    makeField({ name: "code", label: "Code", field_type: "text", pattern: "^\\d+$" }),
    makeField({ name: "sheet", label: "Sheet", field_type: "file", extensions: "xlsx", multiple: true }),
    makeField({ name: "title", label: "Title" }),
    makeField({ name: "later", label: "Later", timing: "runtime" }),
  ];
  const values: FieldValues = { count: "0", code: "12a", sheet: ["/a.txt", "/b.xlsx"] };

  it("reports missing values first, then extensions, numbers and patterns", () => {
    const { allErrors, fieldErrors } = validateFieldValues(fields, values);
    expect(allErrors).toEqual([
      { kind: "missing", field: fields[3] },
      { kind: "extension_mismatch", field: fields[2], value: "/a.txt" },
      { kind: "number_invalid", field: fields[0], value: "0", reason: "min" },
      { kind: "pattern_mismatch", field: fields[1], value: "12a" },
    ]);
    expect(Object.keys(fieldErrors).sort()).toEqual(["code", "count", "sheet", "title"]);
    expect(fieldErrors.sheet).toBe(allErrors[1]);
  });

  it("keeps the first finding of a field when another finds it again", () => {
    const twice = makeField({ name: "x", label: "X", field_type: "number", min_val: 1 });
    // Two definitions under one name, as while the script page is being edited.
    const { allErrors, fieldErrors } = validateFieldValues([twice, { ...twice, id: "other", min_val: null }], {
      x: "",
    });
    expect(allErrors.map((error) => error.kind)).toEqual(["missing", "missing"]);
    expect(fieldErrors.x).toBe(allErrors[0]);
  });

  it.each<[TimingFilter, string[]]>([
    ["preset", ["title", "sheet", "count", "code"]],
    ["runtime", ["later"]],
    ["both", ["title", "later", "sheet", "count", "code"]],
  ])("with the %s filter reports %j", (timing, expected) => {
    expect(validateFieldValues(fields, values, timing).allErrors.map((error) => error.field.name)).toEqual(expected);
  });

  it("finds nothing in good values", () => {
    const good: FieldValues = { count: "3", code: "42", sheet: ["/b.xlsx"], title: "T" };
    expect(validateFieldValues(fields, good)).toEqual({ fieldErrors: {}, allErrors: [] });
  });
});

describe("validatePresetDefaults", () => {
  it("checks each preset field's stored value and leaves run-time fields out", () => {
    const fields = [
      makeField({ name: "a", label: "A", default_value: null }),
      makeField({ name: "b", label: "B", field_type: "number", default_value: "abc" }),
      makeField({ name: "c", label: "C", field_type: "file", extensions: "csv", default_value: "/x.txt" }),
      makeField({ name: "d", label: "D", default_value: "ok" }),
      makeField({ name: "e", label: "E", timing: "runtime", default_value: null }),
    ];
    expect(
      validatePresetDefaults(fields).allErrors.map(({ kind, field, value, reason }) => [kind, field.name, value, reason]),
    ).toEqual([
      ["missing", "a", undefined, undefined],
      ["extension_mismatch", "c", "/x.txt", undefined],
      ["number_invalid", "b", "abc", "nan"],
    ]);
  });
});

describe("findMissingPaths", () => {
  const fields = [
    makeField({ name: "src", field_type: "file" }),
    makeField({ name: "gone", field_type: "file", multiple: true }),
    makeField({ name: "out", field_type: "directory" }),
    makeField({ name: "broken", field_type: "file" }),
    makeField({ name: "blank", field_type: "directory" }),
    makeField({ name: "text", field_type: "text" }),
    makeField({ name: "later", field_type: "file", timing: "runtime" }),
  ];
  const values: FieldValues = {
    src: "/data/in.csv",
    gone: ["/data/missing.csv", "/data/in.csv"],
    out: "/data/in.csv",
    broken: "/unreadable",
    blank: "  ",
    text: "/data/missing.csv",
    later: "/data/missing.csv",
  };
  const check = vi.fn(async (path: string, expectDir: boolean) => {
    if (path === "/unreadable") throw "permission denied";
    return path === "/data/in.csv" && !expectDir;
  });

  it("answers the fields whose first path does not exist as the expected kind", async () => {
    check.mockClear();
    expect(names(await findMissingPaths(fields, values, check))).toEqual(["gone", "out"]);
    expect(check.mock.calls).toEqual([
      ["/data/in.csv", false],
      ["/data/missing.csv", false],
      ["/data/in.csv", true],
      ["/unreadable", false],
    ]);
  });

  it("checks the fields of the filter", async () => {
    check.mockClear();
    expect(names(await findMissingPaths(fields, values, check, "runtime"))).toEqual(["later"]);
    expect(check.mock.calls).toEqual([["/data/missing.csv", false]]);
  });

  it("asks one check at a time", async () => {
    const answers: Array<(exists: boolean) => void> = [];
    const pending = vi.fn(() => new Promise<boolean>((resolve) => answers.push(resolve)));
    const found = findMissingPaths(fields.slice(0, 3), values, pending);
    for (let answered = 0; answered < 3; answered++) {
      await vi.waitFor(() => expect(pending).toHaveBeenCalledTimes(answered + 1));
      await Promise.resolve();
      expect(pending).toHaveBeenCalledTimes(answered + 1);
      answers[answered]?.(answered !== 1);
    }
    expect(names(await found)).toEqual(["gone"]);
  });
});

describe("message texts", () => {
  const field = makeField({ label: "Input", extensions: "xlsx, .CSV", min_val: 1.5, max_val: 10 });
  const error = (kind: FieldError["kind"], reason?: FieldError["reason"]): FieldError =>
    reason ? { kind, field, value: "v", reason } : { kind, field, value: "v" };

  it.each<[string, FieldError, string, string, string, string]>([
    ["unnamed", error("unnamed"), "Display name is empty", "Display name is empty", "表示名が未設定です", "表示名が未設定です"],
    ["duplicate", error("duplicate_name"), 'Variable name "Input" duplicates another', "Duplicate", "変数名「Input」が他と重複しています", "重複"],
    ["missing", error("missing"), '"Input" is required', "Required", "「Input」が未入力です", "未入力"],
    ["extension", error("extension_mismatch"), '"Input" extension mismatch (xlsx, .CSV)', '"Input" extension mismatch (xlsx, .CSV)', "「Input」の拡張子が不一致（xlsx, .CSV）", "「Input」の拡張子が不一致（xlsx, .CSV）"],
    ["path", error("invalid_path"), '"Input" path not found', "Path not found", "「Input」のパスが存在しません", "パスが見つかりません"],
    ["pattern", error("pattern_mismatch"), '"Input" has invalid format', "Invalid format", "「Input」の入力形式が不正", "入力形式が不正です"],
    ["not a number", error("number_invalid", "nan"), '"Input" is not a number', "Not a number", "「Input」が数値ではありません", "数値ではありません"],
    ["minimum", error("number_invalid", "min"), '"Input" must be 1.5 or more', "1.5 or more", "「Input」は1.5以上", "1.5以上"],
    ["maximum", error("number_invalid", "max"), '"Input" must be 10 or less', "10 or less", "「Input」は10以下", "10以下"],
    ["integer", error("number_invalid", "integer"), '"Input" must be an integer', "Integer only", "「Input」は整数のみ", "整数のみ"],
  ])("%s", async (_case, fieldError, enLong, enShort, jaLong, jaShort) => {
    expect([describeFieldError(fieldError), shortFieldError(fieldError)]).toEqual([enLong, enShort]);
    await catalogue.changeLanguage("ja");
    expect([describeFieldError(fieldError), shortFieldError(fieldError)]).toEqual([jaLong, jaShort]);
  });

  it.each<[string, Partial<InputField>, FieldError["reason"], string]>([
    ["a minimum of zero", { min_val: 0 }, "min", '"Input" must be 0 or more'],
    ["a negative maximum", { max_val: -2.25 }, "max", '"Input" must be -2.25 or less'],
    ["a very small minimum", { min_val: 1e-7 }, "min", '"Input" must be 1e-7 or more'],
  ])("writes %s as JavaScript does", (_case, bounds, reason, expected) => {
    expect(describeFieldError({ kind: "number_invalid", field: makeField({ label: "Input", ...bounds }), reason })).toBe(
      expected,
    );
  });

  it("shows an extension mismatch of a field without a stored list with empty brackets", () => {
    expect(describeFieldError({ kind: "extension_mismatch", field: makeField({ label: "In" }) })).toBe(
      '"In" extension mismatch ()',
    );
  });

  it("keeps the label as written, markup and all", () => {
    expect(describeFieldError({ kind: "missing", field: makeField({ label: "<b>A & B</b>" }) })).toBe(
      '"<b>A & B</b>" is required',
    );
  });

  it("maps each field's finding to its short text, or through another formatter", () => {
    const { fieldErrors } = validateFieldValues(
      [
        makeField({ name: "a", label: "A" }),
        makeField({ name: "n", label: "N", field_type: "number", integer_only: true }),
      ],
      { n: "2.5" },
    );
    expect(fieldErrorMessages(fieldErrors)).toEqual({ a: "Required", n: "Integer only" });
    expect(fieldErrorMessages(fieldErrors, describeFieldError)).toEqual({
      a: '"A" is required',
      n: '"N" must be an integer',
    });
    expect(fieldErrorMessages({})).toEqual({});
  });
});
