import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";

interface BatchWithItems {
  batch: { id: string; name: string; execution_count: number };
  items: { script_id: string; script_name: string | null }[];
}

interface Schedule {
  id: string;
  name: string;
  script_id: string | null;
  trigger_type: string;
  cron_expr: string | null;
  interval_seconds: number | null;
  enabled: boolean;
  run_count: number;
  last_status: string | null;
}

const texts = {
  en: {
    batchView: "Set Execution",
    scheduleView: "Schedule",
    allScripts: "All Scripts",
    createFirstSet: "Create your first set",
    setName: "Enter set name",
    addScript: "Add Script",
    create: "Create Set",
    execute: "Execute",
    delete: "Delete",
    noSets: "No sets",
    dragHandle: "Drag to reorder",
    newSchedule: "New Schedule",
    scheduleName: "Name",
    selectScript: "Select script",
    nextRuns: "Next runs",
    createSchedule: "Create",
    enabled: "Enabled",
    runNow: "Run now",
    setSchedule: "Set schedule",
    interval: "At intervals",
    runs: (n: number) => `Runs: ${n}`,
    success: "Success",
  },
  ja: {
    batchView: "セット実行",
    scheduleView: "スケジュール",
    allScripts: "すべてのスクリプト",
    createFirstSet: "最初のセットを作成",
    setName: "セット名を入力",
    addScript: "スクリプトを追加",
    create: "セット作成",
    execute: "実行",
    delete: "削除",
    noSets: "セットがありません",
    dragHandle: "ドラッグで並べ替え",
    newSchedule: "新規スケジュール",
    scheduleName: "名前",
    selectScript: "スクリプトを選択",
    nextRuns: "次回実行予定",
    createSchedule: "新規作成",
    enabled: "有効",
    runNow: "今すぐ実行",
    setSchedule: "スケジュール設定",
    interval: "一定間隔で",
    runs: (n: number) => `実行回数: ${n}`,
    success: "成功",
  },
};
type Language = keyof typeof texts;

async function seed(core: HeadlessCore, names: string[]) {
  const ids: Record<string, string> = {};
  for (const name of names) {
    const script = await core.call<{ id: string }>("create_script", {
      req: { name, description: "", code: `print("${name} done")`, group_name: null, script_type: null },
    });
    ids[name] = script.id;
  }
  return ids;
}

async function openLibrary(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, language: Language) {
  await core.call("set_setting", { key: "language", value: language });
  const page = await openWindow("/");
  await expect(page.getByRole("heading").first()).toBeVisible();
  return page;
}

/** Drags one handle onto another row the way a hand does: press, move a little at a time, release. */
async function dragOnto(page: Page, from: ReturnType<Page["locator"]>, to: ReturnType<Page["locator"]>) {
  const start = await from.boundingBox();
  const end = await to.boundingBox();
  if (!start || !end) throw new Error("the rows are not on screen");
  await page.mouse.move(start.x + start.width / 2, start.y + start.height / 2);
  await page.mouse.down();
  await page.mouse.move(start.x + start.width / 2, start.y + start.height / 2 - 8, { steps: 4 });
  await page.mouse.move(end.x + end.width / 2, end.y + end.height / 2, { steps: 12 });
  await page.mouse.up();
}

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`a set is created, reordered by dragging, run and deleted (${language})`, async ({ core, openWindow }, testInfo) => {
    const ids = await seed(core, ["Fetch", "Transform", "Publish"]);
    const page = await openLibrary(core, openWindow, language);
    await page.getByRole("complementary").getByRole("button", { name: t.batchView }).click();
    await page.getByRole("button", { name: t.createFirstSet }).click();

    const editor = page.getByRole("dialog");
    // In the middle of the window, over everything: not held inside the view's own box.
    const box = (await editor.boundingBox())!;
    expect(Math.abs(box.x + box.width / 2 - page.viewportSize()!.width / 2)).toBeLessThan(2);
    await editor.getByPlaceholder(t.setName).fill("Nightly");
    for (const name of ["Fetch", "Transform", "Publish"]) {
      await editor.getByRole("combobox", { name: t.addScript }).click();
      await page.getByRole("option", { name, exact: true }).click();
    }
    const items = editor.getByTestId("batch-item");
    await expect(items).toHaveText(["1.Fetch", "2.Transform", "3.Publish"].map((text) => new RegExp(text.replace(".", "\\.\\s*"))));
    await dragOnto(page, items.nth(2).getByRole("button", { name: t.dragHandle }), items.nth(0));
    await expect(items.nth(0)).toContainText("Publish");
    await page.screenshot({ path: testInfo.outputPath(`batch-editor-${language}.png`) });
    await editor.getByRole("button", { name: t.create }).click();
    await expect(editor).toHaveCount(0);

    const [stored] = await core.call<BatchWithItems[]>("list_batches");
    expect(stored?.items.map((item) => item.script_id)).toEqual([ids.Publish, ids.Fetch, ids.Transform]);
    const row = page.getByTestId("batch-row");
    await expect(row).toContainText("Publish → Fetch → Transform");
    await expect(page.getByRole("complementary").getByRole("button", { name: t.batchView })).toContainText("1");
    await row.hover();
    await page.screenshot({ path: testInfo.outputPath(`batch-list-${language}.png`) });

    await row.getByRole("button", { name: t.execute }).click();
    await expect(row.getByLabel("success")).toBeVisible({ timeout: 60_000 });
    await expect(page.getByText("Publish done")).toBeVisible();
    await expect(row).toContainText("1");
    await page.screenshot({ path: testInfo.outputPath(`batch-run-${language}.png`) });

    await row.hover();
    await row.getByRole("button", { name: t.delete }).click();
    await page.getByRole("dialog").getByRole("button", { name: t.delete }).click();
    await expect(page.getByText(t.noSets)).toBeVisible();
    expect(await core.call<BatchWithItems[]>("list_batches")).toEqual([]);
  });

  test(`schedules are made from the view and a script's menu, switched and run now (${language})`, async ({ core, openWindow }, testInfo) => {
    const ids = await seed(core, ["Report", "Backup"]);
    const page = await openLibrary(core, openWindow, language);
    const sidebar = page.getByRole("complementary");
    await sidebar.getByRole("button", { name: t.scheduleView }).click();
    await page.getByRole("button", { name: t.newSchedule }).click();

    const editor = page.getByRole("dialog");
    await editor.getByRole("textbox", { name: t.scheduleName }).fill("Morning report");
    await editor.getByRole("combobox", { name: t.selectScript }).click();
    await page.getByRole("option", { name: "Report", exact: true }).click();
    await expect(editor.getByText(t.nextRuns)).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`schedule-editor-${language}.png`) });
    await editor.getByRole("button", { name: t.createSchedule }).click();
    await expect(editor).toHaveCount(0);

    const card = page.getByTestId("schedule-row").filter({ hasText: "Morning report" });
    await expect(card).toContainText("→ Report");
    await expect(card).toContainText("0 9 * * *");
    let [made] = await core.call<Schedule[]>("list_schedules");
    expect(made).toMatchObject({ script_id: ids.Report, trigger_type: "cron", cron_expr: "0 9 * * *", enabled: true });

    await card.getByRole("button", { name: t.enabled }).click();
    await expect(card.getByRole("button", { name: t.enabled })).toHaveAttribute("aria-pressed", "false");
    await page.screenshot({ path: testInfo.outputPath(`schedule-off-${language}.png`) });
    [made] = await core.call<Schedule[]>("list_schedules");
    expect(made?.enabled).toBe(false);
    await card.getByRole("button", { name: t.enabled }).click();
    await expect(card.getByRole("button", { name: t.enabled })).toHaveAttribute("aria-pressed", "true");

    await card.getByRole("button", { name: t.runNow }).click();
    await expect(card).toContainText(t.runs(1), { timeout: 60_000 });
    await expect(card).toContainText(t.success, { timeout: 60_000 });
    await page.screenshot({ path: testInfo.outputPath(`schedule-run-${language}.png`) });

    // From a script's menu, with the script chosen and named already.
    await sidebar.getByRole("button", { name: t.allScripts }).click();
    await page.getByRole("table").getByRole("row").filter({ hasText: "Backup" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: t.setSchedule }).click();
    await expect(editor.getByRole("textbox", { name: t.scheduleName })).toHaveValue("Backup");
    await editor.getByRole("button", { name: t.interval }).click();
    await editor.getByRole("button", { name: t.createSchedule }).click();
    await expect(editor).toHaveCount(0);
    await expect(sidebar.getByRole("button", { name: t.scheduleView })).toContainText("2");
    const backup = (await core.call<Schedule[]>("list_schedules")).find((s) => s.name === "Backup");
    expect(backup).toMatchObject({ script_id: ids.Backup, trigger_type: "interval", interval_seconds: 3600, cron_expr: null });
  });
}
