import { describe, expect, it } from "vitest";
import { canExport, passwordProblem, passwordTooShort, safeFileName, warningLines } from "./exportRules";

describe("the export password rule", () => {
  // Lengths are UTF-16 units, as the page counts text: one emoji is two.
  it.each([
    ["empty, encrypted", true, "", "", null, false],
    ["one unit", true, "a", "a", "tooShort", false],
    ["three units", true, "abc", "abc", "tooShort", false],
    ["four units, confirmed", true, "abcd", "abcd", null, true],
    ["four units, not confirmed yet", true, "abcd", "", null, false],
    ["four units, confirmed wrongly", true, "abcd", "abce", "mismatch", false],
    ["confirmation longer than the password", true, "abcd", "abcde", "mismatch", false],
    ["short and differing: the length first", true, "ab", "xy", "tooShort", false],
    ["one emoji: two units", true, "🔑", "🔑", "tooShort", false],
    ["two emoji: four units", true, "🔑🔑", "🔑🔑", null, true],
    ["spaces count as typed", true, "    ", "    ", null, true],
    ["a space more is another password", true, "abcd", "abcd ", "mismatch", false],
    ["short, encryption off", false, "ab", "", "tooShort", true],
    ["empty, encryption off", false, "", "", null, true],
  ] as const)("%s", (_case, encrypt, password, confirmation, problem, enabled) => {
    expect(passwordProblem(password, confirmation)).toBe(problem);
    expect(passwordTooShort(password)).toBe(problem === "tooShort");
    expect(canExport(encrypt, password, confirmation)).toBe(enabled);
  });
});

describe("the network-path box", () => {
  it.each([
    // inCode, inFields, includeDefaults → box, code line, fields line
    [false, false, true, false, false, false],
    [false, false, false, false, false, false],
    [true, false, true, true, true, false],
    [true, false, false, true, true, false],
    [false, true, true, true, false, true],
    [false, true, false, false, false, false],
    [true, true, true, true, true, true],
    [true, true, false, true, true, false],
  ])("inCode %s, inFields %s, defaults %s", (inCode, inFields, defaults, show, codeLine, fieldsLine) => {
    expect(warningLines({ inCode, inFields }, defaults)).toEqual({ show, inCode: codeLine, inFields: fieldsLine });
  });

  it("shows nothing before an answer", () => {
    expect(warningLines(null, true).show).toBe(false);
  });
});

describe("the proposed file name", () => {
  it.each([
    ["Backup", "Backup"],
    ["in/out", "in_out"],
    ["a/b/c", "a_b_c"],
    ["週報", "週報"],
  ])("%s → %s", (name, safe) => expect(safeFileName(name)).toBe(safe));
});
