import { beforeAll, describe, expect, it } from "vitest";
import { catalogue, initCatalogue } from "../i18n";
import { consultPrompt, maskPersonalData, maskSecretInputs, maskSecretMembers, showsError } from "./consult";
import { durationText, logDurationText, sizeText } from "./formatting";

beforeAll(async () => {
  initCatalogue("en");
  await catalogue.changeLanguage("en");
});

describe("credential masking", () => {
  it.each([
    ["plain value", '{"pw": "abc"}', '{"pw": "****"}'],
    ["escaped quotes keep no tail", '{"pw": "a\\"b\\"c", "x": "1"}', '{"pw": "****", "x": "1"}'],
    ["space before the colon", '"pw" :  "v"', '"pw" :  "****"'],
    ["name with regex characters", '{"a.b": "v", "aXb": "w"}', '{"a.b": "****", "aXb": "w"}'],
    ["every match", '"pw": "1" then "pw": "2"', '"pw": "****" then "pw": "****"'],
  ])("in text: %s", (_name, text, masked) => {
    const names = _name === "name with regex characters" ? ["a.b"] : ["pw"];
    expect(maskSecretMembers(text, names)).toBe(masked);
  });

  it.each([
    ["a text", { user: "me", n: "1" }, { user: "****", n: "1" }],
    ["a list", { user: ["a", "b"] }, { user: "****" }],
    ["a number", { user: 5 }, { user: "****" }],
    ["a value with quotes", { user: 'x"y' }, { user: "****" }],
  ])("in inputs by key: %s", (_name, inputs, masked) => {
    expect(JSON.parse(maskSecretInputs(JSON.stringify(inputs), ["user"]))).toEqual(masked);
  });

  it("leaves inputs without a credential as they were", () => {
    expect(maskSecretInputs('{"n":"1"}', ["user"])).toBe('{"n":"1"}');
    expect(maskSecretInputs("not json, \"user\": \"me\"", ["user"])).toBe('not json, "user": "****"');
  });
});

describe("personal data", () => {
  it.each([
    ["Windows user folder", "C:\\Users\\taro\\Desktop\\a.csv", "C:\\Users\\***\\Desktop\\a.csv"],
    ["lower-case drive", "c:\\users\\hanako\\x", "c:\\users\\***\\x"],
    ["UNC share", "\\\\server\\share\\file", "\\\\***\\***\\file"],
    ["Linux home folder", "/home/taro/data/in.csv", "/home/***/data/in.csv"],
    ["home folder in a message", "File '/home/ken/x.py', line 3", "File '/home/***/x.py', line 3"],
    ["unquoted secret", "password=hunter2, next", "password=***, next"],
    ["quoted secret", "API_KEY = 'abc def'", "API_KEY = '***'"],
    ["e-mail address", "mail a.b+c@example.co.jp now", "mail ***@***.*** now"],
    ["nothing personal", "total: 42", "total: 42"],
  ])("%s", (_name, text, masked) => {
    expect(maskPersonalData(text)).toBe(masked);
  });
});

describe("texts", () => {
  it.each([
    [3420, "3.4s"],
    [59_940, "59.9s"],
    [75_000, "1m15s"],
    [119_600, "2m0s"],
    [125_000, "2m5s"],
  ])("duration of %i ms", (ms, text) => expect(durationText(1000, 1000 + ms)).toBe(text));

  it.each([
    [null, "-"],
    ["2026-01-01T00:00:00.250Z", "250ms"],
    ["2026-01-01T00:00:02.340Z", "2.3s"],
  ])("log duration to %s", (finished, text) => expect(logDurationText("2026-01-01T00:00:00Z", finished)).toBe(text));

  it.each([
    [1000, "1000 B"],
    [2048, "2.0 KB"],
    [1536 * 1024, "1.5 MB"],
  ])("size %i", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    ["Traceback (most recent call last)", true],
    ["ValueError: bad", true],
    ["[構文エラー] line 1", true],
    ["all fine", false],
  ])("%s shows an error: %s", (text, error) => expect(showsError(text)).toBe(error));
});

describe("consult prompt", () => {
  const base = {
    error: true,
    output: "Traceback\nValueError: x",
    code: 'pw = "a"',
    inputs: '{\n  "pw": "secret",\n  "path": "/home/taro/in.csv"\n}',
    secretNames: ["pw"],
    masked: true,
  };

  it("assembles a standard script's prompt line by line", () => {
    const lines = consultPrompt({ ...base, scriptType: "standard" }).split("\n");
    expect(lines).toEqual([
      "An error occurred when running the following Python script. Please check the error and fix the script.",
      "",
      "## Coding Rules",
      "",
      "- Input: receive the path to inputs.json via `sys.argv[1]`, load variables with `json.load()`",
      catalogue.t("ioRules.allStrings", { ns: "prompt" }),
      catalogue.t("ioRules.mustUseBracket", { ns: "prompt" }),
      "- Output: use `print()` for results (displayed in real time)",
      "- Errors: use `print(..., file=sys.stderr)`",
      "- pip install is not available. Only the bundled libraries listed below can be used",
      catalogue.t("codingRules.playwrightWrapper", { ns: "prompt" }),
      "",
      "## Console Output",
      "```",
      "Traceback",
      "ValueError: x",
      "```",
      "",
      "## Script",
      "```python",
      'pw = "a"',
      "```",
      "",
      "## Runtime Input Values (inputs.json)",
      "```json",
      "{",
      '  "pw": "****",',
      '  "path": "/home/***/in.csv"',
      "}",
      "```",
      "",
      "Output the full fixed script without abbreviation.",
    ]);
  });

  it("gives a browser script the browser rules and leaves raw copies unmasked but for credentials", () => {
    const text = consultPrompt({ ...base, error: false, scriptType: "browser", masked: false });
    const lines = text.split("\n");
    expect(lines[0]).toBe(catalogue.t("console.unexpectedResultPrompt"));
    expect(lines.slice(2, 8)).toEqual([
      "## Browser Automation Script Rules",
      "",
      catalogue.t("browserRules.wrapper", { ns: "prompt" }),
      catalogue.t("browserRules.usage", { ns: "prompt" }),
      catalogue.t("browserRules.noClose", { ns: "prompt" }),
      "- Add `page.wait_for_load_state()` after page navigations",
    ]);
    expect(text).toContain('"pw": "****"');
    expect(text).toContain("/home/taro/in.csv");
  });

  it("leaves out the inputs section without inputs", () => {
    const text = consultPrompt({ ...base, inputs: "", scriptType: "standard" });
    expect(text).not.toContain("## Runtime Input Values");
    expect(text.endsWith("```\n\nOutput the full fixed script without abbreviation.")).toBe(true);
  });
});
