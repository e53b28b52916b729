import { describe, expect, it } from "vitest";
import { availableLocales, promptLibraryNames, pythonLine, readEnvironment } from "./shippedEnvironment";

const library = (name: string, module: string, imports: boolean, version: string | null = null) => ({
  name,
  module,
  imports,
  version,
});

describe("the shipped environment", () => {
  const environment = {
    python: "3.11.2",
    libraries: [
      library("openpyxl", "openpyxl", true, "3.0.9"),
      library("python-pptx", "pptx", false),
      library("OpenCV (cv2)", "cv2", true, "4.6.0"),
      library("pywin32 (win32com, win32api)", "win32com", true, "306"),
      library("playwright", "playwright.sync_api", true, "1.59.1"),
      library("playwright-stealth", "playwright_stealth", false),
    ],
    locales: [
      { name: "ja_JP.UTF-8", available: true },
      { name: "de_DE.UTF-8", available: false },
    ],
  };

  it("names the interpreter's own version", () => {
    expect(pythonLine(environment)).toBe("- Python 3.11.2");
  });

  it("lists only what imports, never the Windows-only libraries, in the build's order", () => {
    const names = promptLibraryNames(environment, "en");
    expect(names).toHaveLength(3);
    expect(names[0]).toBe("openpyxl");
    expect(names[1]).toBe("OpenCV (cv2)");
    expect(names[2]).toMatch(/^playwright \(Debian's Chromium, opened with open_browser\(\)/);
    expect(promptLibraryNames(environment, "ja")[2]).toContain("open_browser()");
  });

  it("names only the locales a run can set", () => {
    expect(availableLocales(environment)).toEqual(["ja_JP.UTF-8"]);
  });

  it.each([
    ["not an object", "3.11"],
    ["no libraries", { python: "3.11.2" }],
    ["a library without its import result", { python: "3.11.2", libraries: [{ name: "x", module: "x" }] }],
    ["no interpreter version", { libraries: [], locales: [] }],
    ["no locales", { python: "3.11.2", libraries: [] }],
    ["a locale without its availability", { python: "3.11.2", libraries: [], locales: [{ name: "ja_JP.UTF-8" }] }],
  ])("refuses a record with %s", (_, value) => {
    expect(readEnvironment(value)).toBeNull();
  });

  it("reads a record of the build's shape", () => {
    expect(readEnvironment(environment)).toEqual(environment);
  });
});
