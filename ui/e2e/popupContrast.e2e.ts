// Every list, menu and popup the pages open reads in every theme: each text in
// it, at rest and under the pointer, stands at 4.5:1 or more (WCAG's contrast
// ratio) against what it is drawn on, its own background or, where that is
// see-through, the first opaque one behind it with the see-through layers laid
// over it. The popups are opened in the narrowest window the program allows;
// while one is open the page is switched through every theme, as the settings
// switch it (the root element's data-theme).
import type { Locator, Page } from "@playwright/test";
import enUi from "../i18n/en/ui";
import jaUi from "../i18n/ja/ui";
import { THEMES } from "../shell/themes";
import { poorTexts } from "./contrast";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";
import { scriptWithFields } from "./seed";

// Monaco and a dozen runs take their time on a busy machine.
test.describe.configure({ timeout: 240_000 });

const THEME_IDS = THEMES.map((theme) => theme.id);
const SHOWN_THEMES = ["kanagawa", "snow"] as const;
const NARROWEST = { width: 900, height: 600 };

const SHOTS = process.env.DOVEX_E2E_SHOTS;

/**
 * Checks the open popup in every theme: at rest, then each of its entries
 * under the pointer. Keeps a picture of it in the dark and the light theme.
 */
async function expectReadable(
  page: Page,
  popup: Locator,
  name: string,
  shoot: (name: string) => Promise<unknown>,
  entries: Locator | null = popup.locator('[role="menuitem"], [role="option"], [role="gridcell"], button'),
) {
  await expect(popup).toBeVisible();
  expect.soft(await poorTexts(popup, THEME_IDS), `${name}: texts below 4.5:1`).toEqual([]);
  for (const entry of entries ? await entries.all() : []) {
    if (!(await entry.isVisible()) || !(await entry.isEnabled())) continue;
    await entry.hover();
    const label = ((await entry.textContent()) ?? "").trim() || ((await entry.getAttribute("aria-label")) ?? "");
    expect.soft(await poorTexts(entry, THEME_IDS), `${name}: "${label}" under the pointer`).toEqual([]);
  }
  const theme = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  for (const shown of SHOWN_THEMES) {
    await page.evaluate((id) => document.documentElement.setAttribute("data-theme", id), shown);
    await shoot(`${name}-${shown}`);
  }
  await page.evaluate((id) => (id === null ? undefined : document.documentElement.setAttribute("data-theme", id)), theme);
}

const texts = { en: enUi, ja: jaUi } as const;

async function openAt(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, path: string, language: string) {
  await core.call("set_setting", { key: "language", value: language });
  await core.call("set_setting", { key: "theme", value: "snow" });
  // The update check's notice is not under test here.
  await core.call("set_setting", { key: "check_updates", value: "false" });
  const page = await openWindow(path);
  await page.setViewportSize(NARROWEST);
  await expect(page.locator("html")).toHaveAttribute("data-theme", "snow");
  return page;
}

const row = (page: Page, name: string) =>
  page.getByRole("table").getByRole("row").filter({ has: page.getByText(name, { exact: true }) });

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`the library's lists, menus and popups read in every theme (${language})`, async ({ core, openWindow }, testInfo) => {
    const shoot = (name: string) =>
      page.screenshot({ path: SHOTS ? `${SHOTS}/contrast-${name}-${language}.png` : testInfo.outputPath(`${name}.png`) });
    // More runs than the console's row of tabs holds, in a category.
    const names = Array.from({ length: 8 }, (_, at) => `Monthly sales report ${at + 1}`);
    for (const name of names) {
      await core.call("create_script", { req: { name, description: "", code: `print("${name} done")`, group_name: "Reports", script_type: null } });
    }
    await scriptWithFields(core, "Asks first", 'print(inputs["sheet"], inputs["day"])', [
      { name: "sheet", label: "Sheet", field_type: "select", options: ["One", "Two"] },
      { name: "day", label: "Day", field_type: "date", default_value: "2026-01-05" },
    ]);
    const page = await openAt(core, openWindow, "/", language);
    const strip = page.getByTestId("jobs-strip");
    for (const name of names) {
      await row(page, name).getByRole("button", { name: t.common.execute }).click();
      await expect(strip).toContainText(`${name} done`);
    }
    await expect(strip.getByRole("tab")).toHaveCount(names.length);

    // The run tabs' list under the arrow beside the tabs.
    await strip.getByRole("button", { name: t.console.title, exact: true }).click();
    const runList = page.getByRole("menu", { name: t.console.title });
    await expect(runList.getByRole("menuitem")).toHaveCount(names.length);
    await expectReadable(page, runList, "run-tabs-list", shoot);
    await page.keyboard.press("Escape");
    await expect(runList).toHaveCount(0);

    // The console's own menu.
    await page.getByTestId("console-output").click({ button: "right" });
    const consoleMenu = page.getByRole("menu");
    await expectReadable(page, consoleMenu, "console-menu", shoot);
    await page.keyboard.press("Escape");
    await expect(consoleMenu).toHaveCount(0);

    // A script's menu, with its category choices opened.
    await row(page, names[0]!).click({ button: "right" });
    const scriptMenu = page.getByRole("menu", { name: names[0] });
    await scriptMenu.getByRole("menuitem", { name: t.script.changeGroup }).click();
    await expect(scriptMenu.getByRole("group")).toBeVisible();
    await expectReadable(page, scriptMenu, "script-menu", shoot);
    await page.keyboard.press("Escape");
    await expect(scriptMenu).toHaveCount(0);

    // A category's menu.
    await page.getByRole("complementary").getByRole("button", { name: /^Reports/ }).click({ button: "right" });
    const categoryMenu = page.getByRole("menu", { name: "Reports" });
    await expectReadable(page, categoryMenu, "category-menu", shoot);
    await page.keyboard.press("Escape");
    await expect(categoryMenu).toHaveCount(0);

    // A tooltip of the page's own.
    await expect(async () => {
      // A key sends the page's tooltips away until the pointer comes anew.
      await page.mouse.move(2, 2);
      await row(page, "Asks first").getByRole("button", { name: t.common.execute }).hover();
      await expect(page.getByRole("tooltip")).toBeVisible({ timeout: 2_000 });
    }).toPass();
    await expectReadable(page, page.getByRole("tooltip"), "tooltip", shoot, null);

    // The title bar's opacity slider.
    await page.getByRole("banner").getByRole("button", { name: "Opacity" }).click();
    await expectReadable(page, page.getByTestId("opacity-popover"), "opacity-popover", shoot);
    await page.getByRole("banner").getByRole("button", { name: "Opacity" }).click();
    await expect(page.getByTestId("opacity-popover")).toHaveCount(0);

    // The settings menu and its list of themes.
    await page.getByRole("banner").getByRole("button", { name: "Settings" }).click();
    const settings = page.getByTestId("settings-panel");
    await expectReadable(page, settings, "settings-panel", shoot, settings.locator("button:not([role=combobox])"));
    await settings.getByRole("combobox", { name: t.settings.theme }).click();
    await expectReadable(page, page.getByRole("listbox"), "theme-list", shoot);
    await page.keyboard.press("Escape");
    await page.getByRole("banner").getByRole("button", { name: "Settings" }).click();
    await expect(settings).toHaveCount(0);

    // The runtime input form's choice list and calendar.
    await row(page, "Asks first").getByRole("button", { name: t.common.execute }).click();
    const form = page.getByRole("dialog", { name: t.runtime.modalTitle });
    await form.getByRole("combobox", { name: /Sheet/ }).click();
    await expectReadable(page, page.getByRole("listbox"), "runtime-choice-list", shoot);
    await page.keyboard.press("Escape");
    await expect(page.getByRole("listbox")).toHaveCount(0);
    // The calendar with a chosen day: the day is picked, and the calendar opened again.
    const chooseDate = form.getByRole("button", { name: t.field.chooseDate });
    await chooseDate.click();
    await page.getByRole("grid").getByRole("gridcell").nth(10).click();
    await expect(page.getByRole("grid")).toHaveCount(0);
    await chooseDate.click();
    await expect(page.getByRole("grid").locator('[aria-selected="true"]')).toHaveCount(1);
    await expectReadable(page, page.getByRole("grid").locator(".."), "calendar", shoot);
  });

  test(`the script page's lists, tooltips and the code editor's menu read in every theme (${language})`, async ({ core, openWindow }, testInfo) => {
    const shoot = (name: string) =>
      page.screenshot({ path: SHOTS ? `${SHOTS}/contrast-${name}-${language}.png` : testInfo.outputPath(`${name}.png`) });
    const script = await scriptWithFields(core, "Lists", 'print(inputs["when"])', [{ name: "when", label: "When", field_type: "text", default_value: "now" }], {
      timing: "preset",
      scriptType: "browser",
    });
    const page = await openAt(core, openWindow, `/script/${script.id}`, language);
    await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });

    // A field card's type and timing lists, and the timing's tooltip.
    const card = page.locator("[data-field-card]").first();
    await card.getByRole("button", { name: t.field.timingPreset }).click();
    for (const setting of ["type", "timing"]) {
      await card.locator(`[data-setting=${setting}]`).click();
      await expectReadable(page, page.getByRole("listbox"), `field-${setting}-list`, shoot);
      await page.keyboard.press("Escape");
      await expect(page.getByRole("listbox")).toHaveCount(0);
    }
    await expect(async () => {
      await page.mouse.move(2, 2);
      await card.locator("[data-setting=timing]").hover();
      await expect(page.getByRole("tooltip")).toBeVisible({ timeout: 2_000 });
    }).toPass();
    await expectReadable(page, page.getByRole("tooltip"), "field-tooltip", shoot, null);
    await page.mouse.move(2, 2);

    // The browser list of a browser script.
    await page.getByRole("combobox", { name: t.browser.label }).click();
    await expectReadable(page, page.getByRole("listbox"), "browser-list", shoot);
    await page.keyboard.press("Escape");

    // The code editor's own menu follows the theme's tone, not its colours:
    // one light and one dark theme read for all of them.
    for (const theme of ["snow", "kanagawa"] as const) {
      await page.evaluate((id) => document.documentElement.setAttribute("data-theme", id), theme);
      const light = theme === "snow";
      const background = page.locator(".monaco-editor .monaco-editor-background").first();
      await expect
        .poll(async () => Number(/\d+/.exec(await background.evaluate((element) => getComputedStyle(element).backgroundColor))?.[0]) > 128)
        .toBe(light);
      await page.locator(".monaco-editor .view-lines").click({ button: "right" });
      const menu = page.locator(".monaco-menu").first();
      await expect(menu).toBeVisible();
      expect.soft(await poorTexts(menu, [theme]), `code editor menu in ${theme}`).toEqual([]);
      await shoot(`editor-menu-${theme}`);
      await page.keyboard.press("Escape");
      await expect(menu).toHaveCount(0);
    }
  });
}
