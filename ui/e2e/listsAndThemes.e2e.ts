// Drop-down lists, menus and the themes against the real core: a list opens in
// the page's own colours and inside the window, the light theme's code editor
// is light, and the running snake lies over no text.
import type { Locator, Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";
import { scriptWithFields, type FieldSeed } from "./seed";

const texts = {
  en: { fixed: "Fixed", password: "Password", execute: "Execute", openApp: "Open App", runtimeForm: "Runtime Input" },
  ja: { fixed: "固定", password: "パスワード", execute: "実行", openApp: "アプリを開く", runtimeForm: "実行時入力" },
} as const;

/** A script named "Lists" whose fields are fixed text fields unless they say otherwise. */
function makeScript(core: HeadlessCore, code: string, fields: Array<Partial<FieldSeed> & { name: string }>) {
  return scriptWithFields(core, "Lists", code, fields.map((field) => ({ field_type: "text", timing: "preset", ...field })));
}

async function openPage(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, path: string, language: string, theme: string) {
  await core.call("set_setting", { key: "language", value: language });
  await core.call("set_setting", { key: "theme", value: theme });
  const page = await openWindow(path);
  await expect(page.locator("html")).toHaveAttribute("data-theme", theme);
  return page;
}

/** A theme variable as the page resolves it, in the form computed styles take. */
const resolved = (page: Page, variable: string) =>
  page.evaluate((name) => {
    const probe = document.createElement("i");
    probe.style.color = `var(${name})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, variable);

function luminance(rgb: string): number {
  const [r, g, b] = (rgb.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map((part) => {
    const channel = Number(part) / 255;
    return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * (r ?? 0) + 0.7152 * (g ?? 0) + 0.0722 * (b ?? 0);
}

const contrast = (first: string, second: string) => {
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return ((light ?? 0) + 0.05) / ((dark ?? 0) + 0.05);
};

/** The open list's colours are the theme's, and its text reads on its background. */
async function expectThemedList(page: Page, list: Locator) {
  await expect(list).toBeVisible();
  const [background, colour] = await list.evaluate((element) => [getComputedStyle(element).backgroundColor, getComputedStyle(element).color]);
  expect(background).toBe(await resolved(page, "--surface-100"));
  expect(colour).toBe(await resolved(page, "--foreground"));
  expect(contrast(colour, background)).toBeGreaterThanOrEqual(4.5);
}

/** Whether two boxes share any pixel. */
function overlap(a: { x: number; y: number; width: number; height: number }, b: typeof a): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

const SHOTS = process.env.DOVEX_E2E_SHOTS;
const shoot = async (page: Page, name: string, testInfo: { outputPath(name: string): string }) =>
  page.screenshot({ path: SHOTS ? `${SHOTS}/${name}.png` : testInfo.outputPath(`${name}.png`) });

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  for (const theme of ["kanagawa", "snow"] as const) {
    test(`drop-down lists open in the ${theme} theme's colours, none drawn by the web view (${language})`, async ({ core, openWindow }, testInfo) => {
      const script = await makeScript(core, 'print(inputs["sheet"], inputs["when"])', [
        { name: "sheet", label: "Sheet", field_type: "select", options: ["One", "Two"], timing: "runtime" },
        { name: "when", label: "When", default_value: "now" },
      ]);
      const page = await openPage(core, openWindow, `/script/${script.id}`, language, theme);
      await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
      // The field-type list of an opened card.
      await page.locator("[data-field-card]").nth(1).getByRole("button", { name: t.fixed }).click();
      await page.locator("[data-setting=type]").click();
      await expectThemedList(page, page.getByRole("listbox"));
      await shoot(page, `list-field-type-${theme}-${language}`, testInfo);
      await page.keyboard.press("Escape");
      await expect(page.getByRole("listbox")).toHaveCount(0);

      // The runtime form's choice list, in its dialog; Escape closes only the list.
      await page.getByRole("button", { name: t.execute, exact: true }).click();
      const form = page.getByRole("dialog", { name: t.runtimeForm });
      const sheet = form.getByRole("combobox", { name: /Sheet/ });
      await sheet.click();
      await expectThemedList(page, page.getByRole("listbox"));
      await shoot(page, `list-runtime-form-${theme}-${language}`, testInfo);
      await page.keyboard.press("Escape");
      await expect(page.getByRole("listbox")).toHaveCount(0);
      await expect(form).toBeVisible();
      await sheet.click();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await expect(sheet).toHaveText("One");
      expect(await page.locator("select").count()).toBe(0);
    });
  }

  test(`the field-type list of a card low in the window stays inside it, its last choice in reach (${language})`, async ({ core, openWindow }, testInfo) => {
    const fields = Array.from({ length: 14 }, (_, at) => ({ name: `field_${at}`, label: `field_${at}`, default_value: "x" }));
    // Every field used, so no warning lines take the panel's foot.
    const script = await makeScript(core, fields.map(({ name }) => `print(inputs["${name}"])`).join("\n"), fields);
    const page = await openPage(core, openWindow, `/script/${script.id}`, language, "kanagawa");
    const card = page.locator("[data-field-card]").nth(13);
    await card.scrollIntoViewIfNeeded();
    await card.getByRole("button", { name: t.fixed }).click();
    const control = card.locator("[data-setting=type]");
    // The panel scrolled to its foot, as far as the wheel goes.
    await card.hover();
    await page.mouse.wheel(0, 5000);
    const viewport = page.viewportSize()!;
    // Low enough that the nine types cannot open below it.
    await expect
      .poll(async () => {
        const below = await control.boundingBox();
        return below ? viewport.height - (below.y + below.height) : Infinity;
      })
      .toBeLessThan(200);

    await control.click();
    const list = page.getByRole("listbox");
    await expect(list).toBeVisible();
    const box = (await list.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height).toBeLessThanOrEqual(viewport.height);
    await shoot(page, `list-low-card-${language}`, testInfo);
    // Clicked where it is drawn, as the mouse does.
    const last = (await list.getByRole("option", { name: t.password }).boundingBox())!;
    expect(last.y + last.height).toBeLessThanOrEqual(viewport.height);
    await page.mouse.click(last.x + last.width / 2, last.y + last.height / 2);
    await expect(control).toHaveText(t.password);
    await expect
      .poll(async () => (await core.call<Array<{ name: string; field_type: string }>>("list_input_fields", { scriptId: script.id })).at(-1)?.field_type, { timeout: 60_000 })
      .toBe("password");
  });

  for (const [theme, light] of [["snow", true], ["kanagawa", false]] as const) {
    test(`the code editor is ${light ? "light" : "dark"} in the ${theme} theme (${language})`, async ({ core, openWindow }, testInfo) => {
      const script = await makeScript(core, "print('hello')\n", []);
      const page = await openPage(core, openWindow, `/script/${script.id}`, language, theme);
      await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
      const background = page.locator(".monaco-editor .monaco-editor-background").first();
      await expect
        .poll(async () => luminance(await background.evaluate((element) => getComputedStyle(element).backgroundColor)) > 0.5)
        .toBe(light);
      await shoot(page, `editor-${theme}-${language}`, testInfo);
    });
  }

  test(`the running snake lies over no console text, nor the runner's Open App (${language})`, async ({ core, openWindow }, testInfo) => {
    const looping = "import time\nfor i in range(400):\n    print('line %d ' % i + 'x' * 300, flush=True)\n    time.sleep(0.05)\n";
    await core.call("create_script", { req: { name: "Looper", description: "", code: looping, group_name: null, script_type: null } });
    const page = await openPage(core, openWindow, "/", language, "snow");
    await page.getByRole("button", { name: t.execute, exact: true }).first().click();
    const output = page.getByTestId("console-output");
    await expect(output).toContainText("line 20");
    const snake = page.getByTestId("running-indicator");
    await expect(snake).toBeVisible();
    await shoot(page, `running-snake-${language}`, testInfo);
    expect(overlap((await snake.boundingBox())!, (await output.boundingBox())!)).toBe(false);

    const runner = await openWindow("/runner", "runner");
    await runner.setViewportSize({ width: 480, height: 560 });
    const openApp = runner.getByRole("button", { name: t.openApp });
    await expect(openApp).toBeVisible();
    await shoot(runner, `runner-${language}`, testInfo);
    const label = (await openApp.boundingBox())!;
    for (const picture of await runner.locator('img[src="/snake.svg"]').all()) {
      expect(overlap((await picture.boundingBox())!, label)).toBe(false);
    }
  });
}
