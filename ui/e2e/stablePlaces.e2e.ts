// Nothing that appears later moves what is already under the pointer: the
// update check's notice, which comes seconds after the page, and a field
// card's messages and rows, which come and go while the card is edited.
import type { Locator, Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import enUi from "../i18n/en/ui";
import jaUi from "../i18n/ja/ui";
import { chooseOption, scriptWithFields } from "./seed";

const texts = {
  en: { library: "All Scripts", createNew: "Create New", notFound: "Server not found.", close: "Close", fieldName: "Field name", ui: enUi },
  ja: { library: "すべてのスクリプト", createNew: "新規作成", notFound: "サーバーが見つかりません。", close: "閉じる", fieldName: "変数名", ui: jaUi },
} as const;

type Box = { x: number; y: number; width: number; height: number };

async function boxOf(locator: Locator): Promise<Box> {
  const box = await locator.boundingBox();
  if (!box) throw new Error(`${String(locator)} is not shown`);
  return box;
}

/** The boxes of the controls, by name. */
async function places(controls: Record<string, Locator>): Promise<Record<string, Box>> {
  const found: Record<string, Box> = {};
  for (const [name, locator] of Object.entries(controls)) found[name] = await boxOf(locator);
  return found;
}

const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

function pageControls(page: Page, language: "en" | "ja"): Record<string, Locator> {
  const t = texts[language];
  return {
    search: page.getByRole("textbox").first(),
    createNew: page.getByRole("button", { name: t.createNew }),
    allScripts: page.getByRole("complementary").getByRole("button", { name: new RegExp(`^${t.library}`) }),
    firstRow: page.getByRole("row").nth(1),
  };
}

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`the update check's notice moves nothing on the page and covers no button (${language})`, async ({
    core,
    openWindow,
  }) => {
    await core.call("set_setting", { key: "language", value: language });
    await scriptWithFields(core, "Report", "print(1)", []);
    // The page's clock stands still: the check waits for the test to let its delay pass.
    const page = await openWindow("/");
    await page.clock.install();
    await page.reload();
    await expect(page.getByRole("heading", { name: t.library })).toBeVisible();
    const notice = page.getByTestId("update-banner");
    await expect(notice).toHaveCount(0);
    const controls = pageControls(page, language);
    const before = await places(controls);

    // Without a network the check fails: "Server not found…".
    await page.clock.runFor(3_500);
    await expect(notice).toContainText(t.notFound, { timeout: 60_000 });
    expect(await places(controls)).toEqual(before);

    // In the title bar, clear of its buttons and of the page's.
    const bar = await boxOf(page.getByRole("banner"));
    const shown = await boxOf(notice);
    expect(shown.y).toBeGreaterThanOrEqual(bar.y);
    expect(shown.y + shown.height).toBeLessThanOrEqual(bar.y + bar.height);
    const barButtons = await page
      .getByRole("banner")
      .getByRole("button")
      .evaluateAll((buttons) =>
        buttons
          .filter((button) => button.closest('[data-testid="update-banner"]') === null)
          .map((button) => {
            const { x, y, width, height } = button.getBoundingClientRect();
            return { name: button.getAttribute("aria-label") ?? "", box: { x, y, width, height } };
          }),
      );
    expect(barButtons.map((button) => button.name)).toEqual(["About", "Opacity", "Settings", "Minimize", "Maximize", "Close"]);
    for (const { name, box } of barButtons) expect(overlaps(shown, box), name).toBe(false);
    for (const [name, box] of Object.entries(before)) expect(overlaps(shown, box), name).toBe(false);

    // Its own close button works, and closing moves nothing either.
    await notice.getByRole("button", { name: t.close }).click();
    await expect(notice).toHaveCount(0);
    expect(await places(controls)).toEqual(before);
  });

  test(`a field card's type and timing menus stay in place while the card is edited (${language})`, async ({
    core,
    openWindow,
  }) => {
    await core.call("set_setting", { key: "language", value: language });
    await core.call("set_setting", { key: "check_updates", value: "false" });
    const script = await scriptWithFields(core, "Fields", 'print(inputs["alpha"], inputs["beta"])', [
      { name: "alpha", field_type: "text", timing: "preset" },
      { name: "beta", field_type: "text", timing: "preset" },
    ]);
    const page = await openWindow(`/script/${script.id}`);
    await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
    const card = page.locator("[data-field-card]").nth(1);
    await card.locator("button[aria-expanded]").click();
    const type = card.locator('[data-setting="type"]');
    const timing = card.locator('[data-setting="timing"]');
    const label = card.getByPlaceholder(t.fieldName);
    const menus = { type, timing };
    const before = await places(menus);
    const height = (await boxOf(card)).height;

    // The label: missing, repeating the other's, then a name of its own; the timing both ways.
    const edits: Array<[string, () => Promise<void>]> = [
      ["the label emptied", () => label.fill("")],
      ["the label repeating another", () => label.fill("alpha")],
      ["a label of its own", () => label.fill("gamma")],
      ["asked at run time", () => chooseOption(timing, t.ui.field.timingRuntime)],
      ["fixed again", () => chooseOption(timing, t.ui.field.timingPreset)],
    ];
    for (const [what, edit] of edits) {
      await edit();
      expect(await places(menus), what).toEqual(before);
      expect((await boxOf(card)).height, what).toBe(height);
    }
    // Every type: the rows it adds come below the menus. Drop-downs and
    // check boxes are asked at run time only and have no timing menu.
    for (const fieldType of ["number", "date", "username", "password", "file", "directory", "select", "checkbox", "text"] as const) {
      await chooseOption(type, t.ui.fieldType[fieldType]);
      await expect(type).toHaveText(t.ui.fieldType[fieldType]);
      expect((await places({ type })).type, fieldType).toEqual(before.type);
      if ((await timing.count()) > 0) expect((await places({ timing })).timing, fieldType).toEqual(before.timing);
    }
  });
}
