import { describe, expect, it } from "vitest";
import { canExport, passwordTooShort, safeFileName, warningLines } from "./exportRules";

describe("the export password rule", () => {
  // Lengths are UTF-16 units, as the page counts text: one emoji is two.
  it.each([
    ["empty, encrypted", true, "", false, false],
    ["one unit", true, "a", true, false],
    ["three units", true, "abc", true, false],
    ["four units", true, "abcd", false, true],
    ["one emoji: two units", true, "🔑", true, false],
    ["two emoji: four units", true, "🔑🔑", false, true],
    ["spaces count as typed", true, "    ", false, true],
    ["short, encryption off", false, "ab", true, true],
    ["empty, encryption off", false, "", false, true],
  ])("%s", (_case, encrypt, password, redLine, enabled) => {
    expect(passwordTooShort(password)).toBe(redLine);
    expect(canExport(encrypt, password)).toBe(enabled);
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
