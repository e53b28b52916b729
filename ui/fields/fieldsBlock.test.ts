import { describe, expect, it } from "vitest";
import { checkBlockField, findFieldsBlock, parseFieldsBlock, type BlockField } from "./fieldsBlock";

const START = "# === dovex:fields ===";
const END = "# === /dovex:fields ===";

/** Code with a block whose body lines are commented with `prefix`. */
function codeWith(body: string, { prefix = "# ", eol = "\n" } = {}): string {
  const lines = body.split("\n").map((line) => prefix + line);
  return ["import json", START, ...lines, END, "print(inputs)"].join(eol);
}

const block = (fields: unknown) => codeWith(JSON.stringify({ fields }, null, 2));

const field = (overrides: Partial<BlockField> = {}): BlockField => ({
  name: "path",
  field_type: "text",
  timing: "runtime",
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

describe("findFieldsBlock", () => {
  it.each([
    ["the taught markers", `${START}\n# {"a": 1}\n${END}`, '{"a": 1}'],
    ["two equals signs and a blank", '#== dovex fields ==\n#{"a": 1}\n# == / dovex fields ==', '{"a": 1}'],
    ["one equals sign and a hyphen", '  #=dovex-fields=\n# {"a": 1}\n#=/dovex-fields=', '{"a": 1}'],
    ["carriage-return line ends", `${START}\r\n# {\r\n#   "a": 1\r\n# }\r\n${END}\r\n`, '{\r\n  "a": 1\r\n}'],
    ["a second blank after # kept", `${START}\n#  {"a": 1}\n${END}`, '{"a": 1}'],
    ["a body line without #", `${START}\n{"a":\n# 1}\n${END}`, '{"a":\n1}'],
    ["the first end after the start", `${END}\n${START}\n# 1\n${END}\n# 2\n${END}`, "1"],
  ])("reads %s", (_, code, body) => {
    expect(findFieldsBlock(code)).toBe(body);
  });

  it.each([
    ["no end marker", `${START}\n# {}`],
    ["the end marker only before the start", `${END}\n# {}\n${START}`],
    ["an upper-case marker", `# === DOVEX:fields ===\n# {}\n${END}`],
    ["two separators", `# === dovex::fields ===\n# {}\n${END}`],
    ["text after the marker", `${START} x\n# {}\n${END}`],
    ["no code at all", ""],
  ])("finds no block with %s", (_, code) => {
    expect(findFieldsBlock(code)).toBeNull();
    expect(parseFieldsBlock(code)).toEqual({ found: false, fields: [], errors: [] });
  });

  it("keeps one blank of a two-blank prefix, which the JSON reader ignores", () => {
    const code = codeWith(JSON.stringify({ fields: [{ name: "a", field_type: "text" }] }, null, 1), { prefix: "#  " });
    expect(findFieldsBlock(code)?.split("\n")[1]).toMatch(/^ {2}"fields"/);
    expect(parseFieldsBlock(code).fields).toEqual([field({ name: "a" })]);
  });
});

describe("parseFieldsBlock", () => {
  it.each([
    ["an empty body", codeWith(""), "フィールド定義ブロックが空です"],
    ["an array body", codeWith('[{"name": "a", "field_type": "text"}]'), 'ブロックは { "fields": [...] } の形式である必要があります'],
    ["fields not an array", codeWith('{"fields": {}}'), 'ブロックは { "fields": [...] } の形式である必要があります'],
    ["a null body", codeWith("null"), 'ブロックは { "fields": [...] } の形式である必要があります'],
    ["no fields", block([]), "フィールドが0件です"],
    ["101 fields", block(Array.from({ length: 101 }, (_, i) => ({ name: `f${i}`, field_type: "text" }))),
      "フィールド数が上限(100個)を超えています"],
  ])("answers the one message for %s", (_, code, message) => {
    expect(parseFieldsBlock(code)).toEqual({ found: true, fields: [], errors: [message] });
  });

  it("names the JSON reader's failure", () => {
    const parsed = parseFieldsBlock(codeWith('{"fields": [,]}'));
    expect(parsed.fields).toEqual([]);
    expect(parsed.errors).toHaveLength(1);
    expect(parsed.errors[0]).toMatch(/^JSON として解析できませんでした: ./);
  });

  it("accepts exactly 100 fields", () => {
    const fields = Array.from({ length: 100 }, (_, i) => ({ name: `f${i}`, field_type: "text" }));
    expect(parseFieldsBlock(block(fields))).toMatchObject({ found: true, errors: [] });
    expect(parseFieldsBlock(block(fields)).fields).toHaveLength(100);
  });

  it("keeps the first of two fields of one name and reports the second by position", () => {
    const parsed = parseFieldsBlock(
      block([
        { name: "mode", field_type: "text" },
        { name: " mode ", field_type: "number" },
        { name: "out", field_type: "directory" },
      ]),
    );
    expect(parsed.fields.map((f) => [f.name, f.field_type])).toEqual([["mode", "text"], ["out", "directory"]]);
    expect(parsed.errors).toEqual(['#2: フィールド名 "mode" が重複しています']);
  });

  it("offers the good fields beside the bad ones, in block order, reading CRLF code alike", () => {
    const code = block([
      { name: "a", field_type: "text", label: "ignored", extra: 1 },
      { name: "b", field_type: "colour", timing: "later" },
      { name: "c", field_type: "date", timing: "preset" },
    ]).replace(/\n/g, "\r\n");
    const parsed = parseFieldsBlock(code);
    expect(parsed.fields).toEqual([field({ name: "a" }), field({ name: "c", field_type: "date", timing: "preset" })]);
    expect(parsed.errors).toEqual(["#2: field_type が不正です: colour", "#2: timing が不正です: later"]);
  });
});

describe("checkBlockField", () => {
  const long = (n: number, unit = "a") => unit.repeat(n);
  it.each<[string, unknown, string[]]>([
    ["null", null, ["フィールドはオブジェクトである必要があります"]],
    ["an array", [{ name: "a" }], ["フィールドはオブジェクトである必要があります"]],
    ["a text", "a", ["フィールドはオブジェクトである必要があります"]],
    ["no name and no type", {}, ["name が空または文字列ではありません", "field_type が不正です: undefined"]],
    ["a blank name and a null type", { name: "  ", field_type: null }, ["name が空または文字列ではありません", "field_type が不正です: null"]],
    ["a number as name", { name: 3, field_type: "text" }, ["name が空または文字列ではありません"]],
    ["a name of 51 units", { name: long(51), field_type: "text" }, ["name が長すぎます（50文字以内）"]],
    // Each emoji is two UTF-16 units: 26 of them are 52.
    ["a name of 26 emoji", { name: long(26, "😀"), field_type: "text" }, ["name が長すぎます（50文字以内）"]],
    ["a long name with a quote", { name: `${long(50)}"`, field_type: "text" },
      ["name が長すぎます（50文字以内）", 'name に使えない文字（改行、" 、\\）が含まれています']],
    ["a backslash in the name", { name: "a\\b", field_type: "text" }, ['name に使えない文字（改行、" 、\\）が含まれています']],
    ["a line feed inside the name", { name: "a\nb", field_type: "text" }, ['name に使えない文字（改行、" 、\\）が含まれています']],
    ["a bad type and timing", { name: "a", field_type: "Text", timing: "always" },
      ["field_type が不正です: Text", "timing が不正です: always"]],
    ["options not an array", { name: "a", field_type: "select", options: "x,y" }, ["options は配列である必要があります"]],
    ["51 options", { name: "a", field_type: "select", options: Array.from({ length: 51 }, (_, i) => `o${i}`) },
      ["options の数が上限(50個)を超えています"]],
    ["an option of 101 units", { name: "a", field_type: "select", options: ["x", long(101)] },
      ["options の各要素は 100 文字以内の文字列である必要があります"]],
    ["a number among the options", { name: "a", field_type: "select", options: ["x", 2] },
      ["options の各要素は 100 文字以内の文字列である必要があります"]],
    ["bounds as texts", { name: "a", field_type: "number", min_val: "1", max_val: "x" },
      ["min_val は数値である必要があります", "max_val は数値である必要があります"]],
    ["a minimum above the maximum", { name: "a", field_type: "number", min_val: 5, max_val: 1 }, ["min_val が max_val より大きいです"]],
    ["a pattern that is no text", { name: "a", field_type: "text", pattern: 1 }, ["pattern は文字列である必要があります"]],
    ["a broken pattern", { name: "a", field_type: "text", pattern: "([a-z" }, ["pattern が不正な正規表現です"]],
    ["extensions as a number", { name: "a", field_type: "file", extensions: 1 }, ["extensions は文字列または文字列の配列である必要があります"]],
    ["extensions with a number", { name: "a", field_type: "file", extensions: ["csv", 1] },
      ["extensions は文字列または文字列の配列である必要があります"]],
    ["a number as default", { name: "a", field_type: "text", default_value: 3 }, ["default_value は文字列である必要があります"]],
  ])("reports %s", (_, element, messages) => {
    expect(checkBlockField(element, 4)).toEqual({ errors: messages.map((m) => `#4: ${m}`) });
  });

  it.each<[string, Record<string, unknown>, Partial<BlockField>]>([
    ["a plain field, runtime by default", { name: " path ", field_type: "text" }, {}],
    ["extensions from an array of texts",
      { name: "path", field_type: "file", extensions: [".XLSX", "csv, .Txt"] }, { field_type: "file", extensions: "xlsx,csv,txt" }],
    ["extensions that are all empty", { name: "path", field_type: "file", extensions: " , ." }, { field_type: "file" }],
    ["a preset optional checkbox", { name: "path", field_type: "checkbox", timing: "preset", allow_empty: true },
      { field_type: "checkbox" }],
    ["a preset select", { name: "path", field_type: "select", timing: "preset", options: ["a"] },
      { field_type: "select", options: ["a"] }],
    ["a password with a default", { name: "path", field_type: "password", default_value: "secret" },
      { field_type: "password" }],
    ["a text with a default", { name: "path", field_type: "text", timing: "preset", default_value: "x" },
      { timing: "preset", default_value: "x" }],
    ["several files at run time", { name: "path", field_type: "file", multiple: true }, { field_type: "file", multiple: true }],
    ["several preset files", { name: "path", field_type: "file", timing: "preset", multiple: true },
      { field_type: "file", timing: "preset" }],
    ["flags that are not booleans", { name: "path", field_type: "text", multiple: "true", allow_empty: 1, required: 0, integer_only: "yes" }, {}],
    ["required false and integer only",
      { name: "path", field_type: "number", required: false, integer_only: true, min_val: 1, max_val: 1 },
      { field_type: "number", required: false, integer_only: true, min_val: 1, max_val: 1 }],
    ["null members as absent", { name: "path", field_type: "text", timing: null, options: null, pattern: null }, {}],
  ])("normalises %s", (_, element, expected) => {
    expect(checkBlockField(element, 1)).toEqual({ field: field(expected) });
  });
});
