import { act, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { detectLanguage, initCatalogue, resources, type TextKey } from "./index";

const catalogue = initCatalogue("en");
// Keys of the texts this test adds: the English catalogue does not have them.
const probe = (key: string) => `probe.${key}` as TextKey;

beforeAll(() => {
  catalogue.addResourceBundle("en", "ui", {
    probe: {
      onlyEnglish: "Only in English",
      greeting: "Hello {{name}}, you have {{count}} runs",
      markup: "Run {{what}}",
    },
  }, true);
});

beforeEach(async () => {
  await catalogue.changeLanguage("en");
});

describe("detectLanguage", () => {
  it.each([
    ["ja-JP", "ja"],
    ["ja", "ja"],
    ["JA-jp", "ja"],
    ["en-US", "en"],
    ["de-DE", "en"],
    ["", "en"],
    [undefined, "en"],
  ])("%s starts in %s", (browser, expected) => {
    expect(detectLanguage(browser ?? "")).toBe(expected);
  });
});

describe("catalogue", () => {
  it.each([
    ["a key only English has, in Japanese", "ja", "probe.onlyEnglish", "Only in English"],
    ["a Japanese text", "ja", "common.cancel", "キャンセル"],
    ["an unknown key", "ja", "nowhere.toBeFound", "nowhere.toBeFound"],
    ["a language without texts", "de", "common.cancel", "Cancel"],
    ["a regional English", "en-GB", "common.loading", "Loading..."],
  ])("resolves %s", async (_case, language, key, expected) => {
    await catalogue.changeLanguage(language);
    expect(catalogue.t(key as TextKey)).toBe(expected);
  });

  it.each([
    ["en", "script.scriptCount", 0, "0 scripts"],
    ["en", "script.scriptCount", 1, "1 script"],
    ["en", "script.scriptCount", 2, "2 scripts"],
    ["en", "sidebar.categoryDeleteWithScripts", 1, "Delete category and 1 script"],
    ["en", "sidebar.categoryDeleteMessage", 1, 'Delete category "Work". 1 script belongs to it.'],
    ["en", "sidebar.categoryDeleteMessage", 3, 'Delete category "Work". 3 scripts belong to it.'],
    ["ja", "script.scriptCount", 1, "1件"],
    ["ja", "script.scriptCount", 2, "2件"],
  ])("counts in %s: %s with %i", async (language, key, count, expected) => {
    await catalogue.changeLanguage(language);
    expect(catalogue.t(key as TextKey, { count, name: "Work" })).toBe(expected);
  });

  it("keeps the document's language the chosen one", async () => {
    expect(document.documentElement.lang).toBe("en");
    await catalogue.changeLanguage("ja");
    expect(document.documentElement.lang).toBe("ja");
    await catalogue.changeLanguage("en");
    expect(document.documentElement.lang).toBe("en");
  });

  it("leaves markup in values alone and keeps placeholders that got no value", () => {
    expect(catalogue.t(probe("markup"), { what: "<b>now</b>" })).toBe("Run <b>now</b>");
    expect(catalogue.t(probe("greeting"), { name: "Aki" })).toBe("Hello Aki, you have {{count}} runs");
    expect(catalogue.t(probe("greeting"), { name: "Aki", count: undefined })).toBe(
      "Hello Aki, you have {{count}} runs",
    );
  });

  it("has both plural forms of every counted text in both languages", () => {
    const keys = (tree: object, prefix = ""): string[] =>
      Object.entries(tree).flatMap(([key, value]) =>
        typeof value === "object" && value !== null ? keys(value, `${prefix}${key}.`) : [`${prefix}${key}`],
      );
    const english = new Set(keys(resources.en));
    const japanese = new Set(keys(resources.ja));
    const counted = [...english, ...japanese].filter((key) => /_(one|other)$/.test(key));
    expect(counted.length).toBeGreaterThan(0);
    const missing = counted
      .map((key) => key.replace(/_(one|other)$/, ""))
      .flatMap((base) => [`${base}_one`, `${base}_other`])
      .flatMap((key) => [english.has(key) ? [] : [`en ${key}`], japanese.has(key) ? [] : [`ja ${key}`]].flat());
    expect([...new Set(missing)]).toEqual([]);
  });

  it("offers the legal and prompt namespaces in both languages", () => {
    for (const language of ["en", "ja"]) {
      expect(catalogue.hasResourceBundle(language, "legal")).toBe(true);
      expect(catalogue.hasResourceBundle(language, "prompt")).toBe(true);
    }
  });
});

function CancelLabel({ onMount }: { onMount: () => void }) {
  const { t } = useTranslation();
  useEffect(onMount, [onMount]);
  return <span>{t("common.cancel")}</span>;
}

describe("a component using the catalogue", () => {
  it("follows a language change without being mounted again", async () => {
    let mounts = 0;
    const onMount = () => {
      mounts += 1;
    };
    render(<CancelLabel onMount={onMount} />);
    expect(screen.getByText("Cancel")).toBeTruthy();

    await act(() => catalogue.changeLanguage("ja"));

    expect(screen.getByText("キャンセル")).toBeTruthy();
    expect(mounts).toBe(1);
  });
});
