import { describe, expect, it } from "vitest";
import { extensionMatches, parseExtensions, pathMatchesExtensions } from "./extensions";

describe("parseExtensions", () => {
  it.each([
    [null, []],
    [undefined, []],
    ["", []],
    ["csv", ["csv"]],
    ["xlsx, .CSV", ["xlsx", "csv"]],
    [" .Py ,TXT,", ["py", "txt"]],
    [", , .", []],
    // Only one dot goes: the rest is part of what the user wrote.
    ["..tar", [".tar"]],
    ["tar.gz", ["tar.gz"]],
  ])("%j → %j", (text, expected) => {
    expect(parseExtensions(text)).toEqual(expected);
  });
});

describe("extensionMatches", () => {
  it.each([
    ["any path, empty list", "/data/report", [], true],
    ["same extension", "/data/a.csv", ["csv"], true],
    ["case of the path ignored", "/data/a.Csv", ["xlsx", "csv"], true],
    ["other extension", "/data/a.txt", ["csv"], false],
    ["only the last extension counts", "/data/a.csv.bak", ["csv"], false],
    ["last of several dots", "/data/archive.tar.gz", ["gz"], true],
    ["no dot: the whole path is compared", "/data/README", ["csv"], false],
    ["no dot, equal to an entry", "csv", ["csv"], true],
    ["name ending in a dot", "/data/a.", ["csv"], false],
  ])("%s", (_case, path, extensions, expected) => {
    expect(extensionMatches(path, extensions)).toBe(expected);
  });
});

describe("pathMatchesExtensions", () => {
  it.each([
    ["/data/a.Csv", "xlsx, .CSV", true],
    ["C:\\data\\b.XLSX", "xlsx, .CSV", true],
    ["/data/a.txt", "xlsx, .CSV", false],
    ["/data/README", "xlsx, .CSV", false],
    ["/data/README", null, true],
    ["/data/a.txt", " , ", true],
  ])("%s against %j → %s", (path, text, expected) => {
    expect(pathMatchesExtensions(path, text)).toBe(expected);
  });
});
