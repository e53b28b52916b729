import type { Page } from "@playwright/test";

import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";

// The main window's title bar and its settings menu against the real core.

const libraryTitle = { en: "All Scripts", ja: "すべてのスクリプト" } as const;

interface RecordedWindow {
  alpha: number;
  operations: Array<{ name: string }>;
}

async function mainWindow(core: HeadlessCore): Promise<RecordedWindow> {
  const windows = await core.call<Record<string, RecordedWindow>>("headless:windows");
  return windows.main as RecordedWindow;
}

async function draggings(core: HeadlessCore): Promise<number> {
  return (await mainWindow(core)).operations.filter((operation) => operation.name === "start_dragging").length;
}

async function openMain(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, language: "en" | "ja") {
  await core.call("set_setting", { key: "language", value: language });
  const page = await openWindow("/");
  await expect(page.getByRole("heading", { name: libraryTitle[language] })).toBeVisible();
  return page;
}

async function pressAt(page: Page, x: number, y: number) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
}

test("a press on the bar moves the window, a press on its buttons or its name does not", async ({
  core,
  openWindow,
}) => {
  // The update check's notice would take the middle of the bar.
  await core.call("set_setting", { key: "check_updates", value: "false" });
  const page = await openMain(core, openWindow, "en");
  const bar = (await page.locator("header").first().boundingBox())!;
  const settings = (await page.getByRole("button", { name: "Settings" }).boundingBox())!;
  const picture = (await page.getByRole("img", { name: "Dovex" }).first().boundingBox())!;

  const cases = [
    { place: "the empty middle of the bar", x: bar.x + bar.width / 2, y: bar.y + bar.height / 2, moves: true },
    { place: "the left group beside the name", x: picture.x + 120, y: bar.y + bar.height / 2, moves: true },
    { place: "the picture", x: picture.x + picture.width / 2, y: picture.y + picture.height / 2, moves: false },
    { place: "the settings button", x: settings.x + settings.width / 2, y: settings.y + settings.height / 2, moves: false },
  ];
  for (const c of cases) {
    const before = await draggings(core);
    await pressAt(page, c.x, c.y);
    // The page's call reaches the core before a later read of its record.
    await expect.poll(() => draggings(core), c.place).toBe(before + (c.moves ? 1 : 0));
    await page.keyboard.press("Escape");
  }
});

for (const language of ["en", "ja"] as const) {
  test(`every settings row reaches the core (${language})`, async ({ core, openWindow }, testInfo) => {
    const page = await openMain(core, openWindow, language);
    await page.getByRole("button", { name: "Settings" }).click();
    const panel = page.getByTestId("settings-panel");
    await expect(panel).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`titlebar-panel-${language}.png`) });

    const texts = {
      en: { theme: "Theme", pill: "Pill", remember: "Restore last input at runtime", runner: "Show Runner on dovexrun launch", autostart: "Launch at login", masked: "Masked", raw: "As-is", ask: "Ask each time", updates: "Auto-update check" },
      ja: { theme: "テーマ", pill: "ピル", remember: "前回値を実行時に復元", runner: "dovexrun実行時にRunnerを表示", autostart: "ログイン時に自動起動", masked: "マスク", raw: "そのまま", ask: "毎回確認", updates: "自動アップデート確認" },
    }[language];
    const setting = (key: string) => core.call<string | null>("get_setting", { key });

    await panel.getByRole("combobox", { name: texts.theme }).click();
    await page.getByRole("option", { name: "Nord", exact: true }).click();
    await expect.poll(() => setting("theme")).toBe("nord");
    await expect(page.locator("html")).toHaveAttribute("data-theme", "nord");

    await panel.getByRole("button", { name: texts.pill }).click();
    await expect.poll(() => setting("field_style")).toBe("pill");

    for (const [label, key] of [
      [texts.remember, "remember_last_input"],
      [texts.runner, "show_runner_window"],
      [texts.updates, "check_updates"],
    ] as const) {
      await panel.getByRole("switch", { name: label }).click();
      await expect.poll(() => setting(key), label).toBe("false");
      await panel.getByRole("switch", { name: label }).click();
      await expect.poll(() => setting(key), label).toBe("true");
    }

    await panel.getByRole("switch", { name: texts.autostart }).click();
    await expect.poll(() => core.call<boolean>("get_autostart_enabled")).toBe(true);
    await expect(panel.getByRole("switch", { name: texts.autostart })).toHaveAttribute("aria-checked", "true");

    for (const [label, stored] of [
      [texts.masked, "masked"],
      [texts.raw, "raw"],
      [texts.ask, ""],
    ] as const) {
      await panel.getByRole("button", { name: label, exact: true }).click();
      await expect.poll(() => setting("dismiss_consult_privacy_warning"), label).toBe(stored);
    }

    // The other language, at once and without a new page load.
    await page.evaluate(() => ((window as unknown as { __sameLoad: boolean }).__sameLoad = true));
    const other = language === "en" ? "ja" : "en";
    await panel.getByRole("button", { name: other === "ja" ? "日本語" : "English" }).click();
    await expect(page.getByRole("heading", { name: libraryTitle[other] })).toBeVisible();
    await expect.poll(() => setting("language")).toBe(other);
    expect(await page.evaluate(() => (window as unknown as { __sameLoad?: boolean }).__sameLoad)).toBe(true);

    // A press outside the panel closes it.
    await page.mouse.click(200, 400);
    await expect(panel).toBeHidden();
  });
}

test("the opacity slider reaches the main window", async ({ core, openWindow }) => {
  const page = await openMain(core, openWindow, "en");
  await page.getByRole("button", { name: "Opacity" }).click();
  const slider = page.getByRole("slider", { name: "Opacity" });
  await slider.fill("50");
  await expect(page.getByText("50%")).toBeVisible();
  await expect.poll(async () => (await mainWindow(core)).alpha).toBe(127); // 0.5 of 255, cut
  expect(await core.call("get_setting", { key: "window_opacity" })).toBe("0.5");
  await page.keyboard.press("Escape");
  await expect(slider).toBeHidden();
});

test.describe("the first-start disclaimer", () => {
  test.use({ acceptDisclaimer: false });

  for (const language of ["en", "ja"] as const) {
    test(`covers the title bar until accepted (${language})`, async ({ core, openWindow }, testInfo) => {
      const page = await openMain(core, openWindow, language);
      const texts = {
        en: { title: "Disclaimer", accept: "Accept", agree: /I have read the above disclaimer/ },
        ja: { title: "免責事項", accept: "同意する", agree: /上記の免責事項を確認し/ },
      }[language];
      const modal = page.getByRole("dialog", { name: texts.title });
      await expect(modal).toBeVisible();
      await page.screenshot({ path: testInfo.outputPath(`disclaimer-${language}.png`) });

      // The backdrop takes a press on the title bar: no panel, no dragging.
      const settings = (await page.getByRole("button", { name: "Settings" }).boundingBox())!;
      await pressAt(page, settings.x + settings.width / 2, settings.y + settings.height / 2);
      await pressAt(page, 640, 20);
      await expect(page.getByTestId("settings-panel")).toHaveCount(0);
      expect(await draggings(core)).toBe(0);

      const accept = modal.getByRole("button", { name: texts.accept });
      await expect(accept).toBeDisabled();
      await modal.getByText(texts.agree).click();
      await expect(accept).toBeEnabled();
      await accept.click();
      await expect(modal).toBeHidden();

      await page.reload();
      await expect(page.getByRole("heading", { name: libraryTitle[language] })).toBeVisible();
      await expect(page.getByRole("dialog")).toHaveCount(0);
    });
  }
});
