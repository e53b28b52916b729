import type { Page } from "@playwright/test";

import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";

// The about view: version, the maker's pages, the legal documents and the
// licences of what ships, against the real core's version and opener.

const texts = {
  en: {
    library: "All Scripts",
    title: "Dovex Beta",
    manual: "Manual",
    terms: "Terms of Service",
    privacy: "Privacy Policy",
    disclaimer: "Disclaimer",
    licenses: "Open Source Licenses",
    back: "Back",
    termsFirst: "1. Acceptance of the Terms",
    date: "Last updated: April 18, 2026",
  },
  ja: {
    library: "すべてのスクリプト",
    title: "Dovex ベータ",
    manual: "マニュアル",
    terms: "利用規約",
    privacy: "プライバシーポリシー",
    disclaimer: "免責事項",
    licenses: "オープンソースライセンス",
    back: "戻る",
    termsFirst: "1. 規約への同意",
    date: "Last updated: 2026年4月18日",
  },
} as const;

async function openAbout(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, language: "en" | "ja") {
  await core.call("set_setting", { key: "language", value: language });
  const page = await openWindow("/");
  await expect(page.getByRole("heading", { name: texts[language].library })).toBeVisible();
  await page.getByRole("button", { name: "About" }).click();
  await expect(page.getByRole("dialog", { name: texts[language].title })).toBeVisible();
  // The dialog's name follows the page it shows.
  const dialog = page.getByRole("dialog");
  return { page, dialog };
}

for (const language of ["en", "ja"] as const) {
  test(`the about view and its documents (${language})`, async ({ core, openWindow }, testInfo) => {
    const t = texts[language];
    const { page, dialog } = await openAbout(core, openWindow, language);
    const version = await core.call<string>("plugin:app|version");
    await expect(dialog.getByText(`v${version} (Beta)`)).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`about-${language}.png`) });

    await dialog.getByRole("button", { name: t.manual }).click();
    await expect
      .poll(async () => (await core.call<{ opened: string[] }>("headless:desktop")).opened)
      .toEqual([`https://dovex.invalid/${language}/manual/`]);

    // The terms in the interface's language, then in the other one.
    await dialog.getByRole("button", { name: t.terms }).click();
    await expect(dialog.getByText(t.termsFirst)).toBeVisible();
    await expect(dialog.getByText(t.date)).toBeVisible();
    const other = language === "en" ? "ja" : "en";
    await dialog.getByRole("button", { name: other.toUpperCase(), exact: true }).click();
    await expect(dialog.getByText(texts[other].termsFirst)).toBeVisible();
    await expect(dialog.getByText(texts[other].date)).toBeVisible();
    // Only a translation carries the reference note; the title stays.
    const note = language === "en" ? "これは参考訳です。英語版が正本となります。" : "This is a reference translation.";
    await expect(dialog.getByText(note)).toHaveCount(language === "en" ? 1 : 0);
    await expect(page.getByRole("dialog", { name: t.terms })).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`terms-${language}-in-${other}.png`) });

    await dialog.getByRole("button", { name: t.back }).click();
    await dialog.getByRole("button", { name: t.privacy }).click();
    // The chosen legal language holds until the view opens again.
    await expect(dialog.getByText("1. ").first()).toBeVisible();
    await expect(dialog.getByText(texts[other].date)).toBeVisible();
    await dialog.getByRole("button", { name: t.back }).click();
    await dialog.getByRole("button", { name: t.disclaimer }).click();
    await expect(dialog.getByText(/Last updated/)).toHaveCount(0);
  });
}

test("the licence page counts what ships and opens a text", async ({ core, openWindow }, testInfo) => {
  const { page, dialog } = await openAbout(core, openWindow, "en");
  const records = (await (await page.request.get("/licenses.json")).json()) as Array<{
    name: string;
    category: string;
    text: string;
  }>;
  const count = (category: string) => records.filter((record) => record.category === category).length;
  expect(count("runtime")).toBe(1);
  expect(records.map((record) => record.name)).toEqual(expect.arrayContaining(["react", "sqlite3", "python-jedi"]));

  await dialog.getByRole("button", { name: "Open Source Licenses" }).click();
  await expect(dialog.getByRole("heading", { name: "Runtime" })).toBeVisible();
  await expect(dialog.getByRole("heading", { name: `App (${count("app")})` })).toBeVisible();
  await expect(dialog.getByRole("heading", { name: `Python Packages (${count("python")})` })).toBeVisible();

  const react = dialog.getByRole("button", { name: /^react 19/ });
  await react.click();
  await expect(react).toHaveAttribute("aria-expanded", "true");
  await expect(dialog.getByText(/Permission is hereby granted/).first()).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("licenses-en.png") });
});
