import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getSetting, setSetting } from "../api";
import { catalogue, detectLanguage, initCatalogue } from "../i18n";
import { LanguageGate } from "./LanguageGate";

vi.mock("../api", () => ({ getSetting: vi.fn(), setSetting: vi.fn() }));

const read = vi.mocked(getSetting);
const write = vi.mocked(setSetting);

function startPages(browserLanguage: string) {
  vi.spyOn(navigator, "language", "get").mockReturnValue(browserLanguage);
  initCatalogue(detectLanguage(navigator.language));
}

beforeEach(() => {
  read.mockReset();
  write.mockReset().mockResolvedValue(undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

type Stored = { value: string | null } | { failure: string };

describe("LanguageGate", () => {
  it.each<[string, string, Stored, string, string[][], boolean?]>([
    ["nothing stored, Japanese system", "ja-JP", { value: null }, "ja", [["language", "ja"]]],
    ["nothing stored, German system", "de-DE", { value: null }, "en", [["language", "en"]]],
    ["an empty stored value", "en-US", { value: "" }, "en", [["language", "en"]]],
    ["stored ja on an English system", "en-US", { value: "ja" }, "ja", []],
    ["stored en on a Japanese system", "ja-JP", { value: "en" }, "en", []],
    ["a stored language without texts", "ja-JP", { value: "fr" }, "fr", []],
    ["an unreadable setting", "ja-JP", { failure: "Dovex host is not available" }, "ja", []],
    ["a failed write", "ja-JP", { value: null }, "ja", [["language", "ja"]], true],
  ])("%s", async (_case, browser, stored, language, writes, writeFails) => {
    startPages(browser);
    read.mockImplementation(async (key) => {
      if (key !== "language") return null;
      if ("failure" in stored) throw stored.failure;
      return stored.value;
    });
    if (writeFails) write.mockRejectedValue("database is locked");

    render(<LanguageGate>drawn</LanguageGate>);

    expect(await screen.findByText("drawn")).toBeTruthy();
    expect(read.mock.calls).toEqual([["language"], ["theme"]]);
    expect(catalogue.language).toBe(language);
    expect(write.mock.calls).toEqual(writes);
  });

  it("draws nothing until the stored language is in effect", async () => {
    startPages("en-US");
    let answer: (value: string) => void = () => undefined;
    read.mockReturnValue(new Promise((resolve) => (answer = resolve)));

    const { container } = render(<LanguageGate>drawn</LanguageGate>);
    await Promise.resolve();
    expect(container.textContent).toBe("");

    answer("ja");
    expect(await screen.findByText("drawn")).toBeTruthy();
    expect(catalogue.language).toBe("ja");
  });

  it("shows English texts for a stored language without texts", async () => {
    startPages("ja-JP");
    read.mockResolvedValue("fr");
    render(<LanguageGate>{null}</LanguageGate>);
    await vi.waitFor(() => expect(catalogue.language).toBe("fr"));
    expect(catalogue.t("common.close")).toBe("Close");
  });
});

describe("LanguageGate and the stored theme", () => {
  afterEach(() => {
    document.documentElement.removeAttribute("data-theme");
  });

  // The theme in effect when the children first draw.
  let themeAtFirstDraw: string | null | undefined;
  function Probe() {
    themeAtFirstDraw ??= document.documentElement.getAttribute("data-theme");
    return <p>drawn</p>;
  }

  it.each<[string, Stored, string | null]>([
    ["a stored theme", { value: "nord" }, "nord"],
    ["nothing stored", { value: null }, null],
    ["a theme this version does not have", { value: "neon" }, null],
    ["an unreadable setting", { failure: "Dovex host is not available" }, null],
  ])("%s", async (_case, stored, theme) => {
    startPages("en-US");
    themeAtFirstDraw = undefined;
    read.mockImplementation(async (key) => {
      if (key !== "theme") return "en";
      if ("failure" in stored) throw stored.failure;
      return stored.value;
    });

    render(
      <LanguageGate>
        <Probe />
      </LanguageGate>,
    );

    expect(await screen.findByText("drawn")).toBeTruthy();
    expect(themeAtFirstDraw).toBe(theme);
  });

  it("draws nothing until the theme has come, even after the language", async () => {
    startPages("en-US");
    let answer: (value: string) => void = () => undefined;
    const theme = new Promise<string>((resolve) => (answer = resolve));
    read.mockImplementation((key) => (key === "theme" ? theme : Promise.resolve("en")));

    const { container } = render(<LanguageGate>drawn</LanguageGate>);
    await act(async () => undefined);
    expect(container.textContent).toBe("");

    answer("forest");
    expect(await screen.findByText("drawn")).toBeTruthy();
    expect(document.documentElement.getAttribute("data-theme")).toBe("forest");
  });
});
