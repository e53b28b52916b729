import { describe, expect, it } from "vitest";
import { makeField } from "../fields/testing";
import { catalogue, initCatalogue, type TextKey } from "../i18n";
import en from "../i18n/en/prompt";
import ja from "../i18n/ja/prompt";
import { buildPrompt, type PromptField } from "./usePromptBuilder";
import type { ShippedEnvironment } from "./shippedEnvironment";

initCatalogue("en");

const environment: ShippedEnvironment = {
  python: "3.11.2",
  libraries: [
    { name: "openpyxl", module: "openpyxl", imports: true, version: "3.0.9" },
    { name: "python-pptx", module: "pptx", imports: false, version: null },
    { name: "reportlab", module: "reportlab", imports: true, version: "3.6.12" },
    { name: "pywin32 (win32com, win32api)", module: "win32com", imports: true, version: null },
    { name: "playwright", module: "playwright", imports: true, version: "1.40" },
  ],
  locales: [{ name: "ja_JP.UTF-8", available: true }],
};

function build(fields: PromptField[], code = "", scriptType = "standard", language: "en" | "ja" = "en") {
  const t = catalogue.getFixedT(language, "prompt");
  return buildPrompt({ fields, code, scriptType }, (key, values) => t(key, values ?? {}), environment, language);
}

/** The lines from the one starting with `first` up to (not including) the next blank line. */
function block(text: string, first: string): string[] {
  const lines = text.split("\n");
  const start = lines.indexOf(first);
  expect(start, `no line "${first}"`).toBeGreaterThanOrEqual(0);
  const end = lines.indexOf("", start);
  return lines.slice(start, end);
}

const keysOf = (texts: object, prefix = ""): string[] =>
  Object.entries(texts).flatMap(([key, value]) =>
    typeof value === "string" ? [`${prefix}${key}`] : keysOf(value as object, `${prefix}${key}.`),
  );

describe("prompt catalogue", () => {
  it("has the same 105 keys in both languages, with the same placeholders", () => {
    expect(keysOf(en)).toHaveLength(105);
    expect(keysOf(ja)).toEqual(keysOf(en));
    const placeholders = (text: string) => [...text.matchAll(/\{\{\w+\}\}/g)].map((match) => match[0]).sort();
    for (const key of keysOf(en)) {
      expect(placeholders(catalogue.t(key as TextKey<"prompt">, { ns: "prompt", lng: "ja", interpolation: { skipOnVariables: true } })), key).toEqual(
        placeholders(catalogue.t(key as TextKey<"prompt">, { ns: "prompt", lng: "en", interpolation: { skipOnVariables: true } })),
      );
    }
  });
});

describe("prompt builder", () => {
  it("gives a script without fields the free definition and the two-member sample", () => {
    const text = build([]);
    expect(text).toContain(en.variables.freeDefine);
    expect(block(text, en.variables.jsonStructure)).toEqual([en.variables.jsonStructure, "```json", "{", '  "key": "value",', '  "key2": "value2"', "}", "```"]);
    expect(text).not.toContain(en.variables.singleHeading);
  });

  it("lists only-multiple fields without the single table or checkbox sample", () => {
    const text = build([makeField({ name: "files", label: "Files", field_type: "file", multiple: true, extensions: "csv" })]);
    expect(text).not.toContain(en.variables.singleHeading);
    expect(text).not.toContain(en.variables.checkboxHeading);
    expect(block(text, en.variables.multiHeading)).toEqual([en.variables.multiHeading]);
    expect(text).toContain("| `files` | file | Allowed extensions: csv |");
    expect(text).toContain('for item in inputs["files"]:\n    pass  # item: str - Files\n```');
    expect(text).toContain('  "files": ["value1", "value2"]\n}');
  });

  it("marks optional numbers and leaves optional check boxes without the note", () => {
    const text = build([
      makeField({ name: "limit", label: "Limit", field_type: "number", allow_empty: true }),
      makeField({ name: "flag", label: "Flag", field_type: "checkbox", allow_empty: true }),
      makeField({ name: "pick", label: "Pick", field_type: "select", options: ["A", "B", "C"] }),
      makeField({ name: "pw", label: "PW", field_type: "password" }),
    ]);
    expect(block(text, en.variables.tableHeader)).toEqual([
      en.variables.tableHeader,
      en.variables.tableSeparator,
      "| `limit` | number | Optional (may be empty) |",
      '| `flag` | checkbox | "true" / "false" (string) |',
      "| `pick` | select | Options: A / B / C |",
      "| `pw` | password | Credential (value is masked) |",
    ]);
    expect(text).toContain('```python\nif inputs["flag"] == "true":\n    # ON\nelse:\n    # OFF\n```');
    expect(text).toContain('if inputs["limit"] is not None:\n    # Limit に値がある場合の処理\n    value = inputs["limit"]');
    expect(block(text, "{")).toEqual([
      "{",
      '  "limit": null,  // null when not filled',
      '  "flag": "true",',
      '  "pick": "value",',
      '  "pw": "****"',
      "}",
      "```",
    ]);
  });

  it("names this build's interpreter, locales and importable libraries only", () => {
    const lines = build([]).split("\n");
    const at = lines.indexOf(en.environment.heading);
    expect(lines.slice(at, at + 11)).toEqual([
      en.environment.heading,
      "",
      "- Python 3.11.2",
      '- Locales a run can set: ja_JP.UTF-8 (locale.setlocale(locale.LC_ALL, "ja_JP.UTF-8") works)',
      "",
      en.environment.librariesHeading,
      "",
      "openpyxl, reportlab, playwright (Debian's Chromium, opened with open_browser() from dovex_browser; no other browser is bundled)",
      en.environment.reportlabFont,
      en.environment.stdlib,
      "",
    ]);
    expect(build([], "", "standard", "ja")).not.toContain("pywin32");
    expect(build([], "", "standard", "ja")).toContain('- 実行中に設定できるロケール: ja_JP.UTF-8（locale.setlocale(locale.LC_ALL, "ja_JP.UTF-8")');
    const t = catalogue.getFixedT("en", "prompt");
    const withoutLocales = { ...environment, locales: [{ name: "ja_JP.UTF-8", available: false }] };
    const text = buildPrompt({ fields: [], code: "", scriptType: "standard" }, (key, values) => t(key, values ?? {}), withoutLocales, "en");
    expect(text).not.toContain("Locales");
  });

  it.each([
    ["standard", "", en.whatToDo.placeholder, false],
    ["standard", "print(1)", en.whatToDo.placeholderWithCode, true],
    ["standard", "  \n\t", en.whatToDo.placeholder, false],
    ["browser", "", en.browserWhatToDo.placeholder, false],
    ["browser", "page.click('a')", `${en.browserWhatToDo.codegenReformat}\n\n${en.browserWhatToDo.placeholderWithCode}`, true],
  ])("a %s script with code %j ends as it should", (type, code, ending, codeSection) => {
    const text = build([], code, type);
    expect(text.endsWith(`${en.whatToDo.heading}\n\n${ending}`)).toBe(true);
    expect(text.includes(en.currentCode.heading)).toBe(codeSection);
    expect(text.includes(en.browserRules.template)).toBe(type === "browser");
    expect(text.includes(en.codingRules.chardet)).toBe(type !== "browser");
  });

  it("builds in Japanese from the Japanese texts", () => {
    const text = build([makeField({ name: "a", label: "A" })], "", "standard", "ja");
    expect(text.startsWith(ja.generated)).toBe(true);
    expect(text).toContain(ja.variables.tableHeader);
    expect(text).toContain("playwright (※ブラウザは Debian の Chromium。dovex_browser の open_browser() で起動)");
  });
});
