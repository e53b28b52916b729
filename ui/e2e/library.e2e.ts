import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";

interface Script {
  id: string;
  name: string;
  code: string;
  group_name: string | null;
  favorite: boolean;
  sort_order: number;
  execution_count: number;
}

interface Seed {
  name: string;
  description?: string;
  code?: string;
  group_name?: string | null;
  script_type?: string;
  favorite?: boolean;
}

const texts = {
  en: {
    allScripts: "All Scripts",
    noScripts: "No scripts",
    noMatching: "No matching scripts",
    createFirst: "Create your first script",
    newScript: "New Script",
    count: (n: number) => `${n} scripts`,
    search: "Search scripts...",
    browser: "Browser Automation",
    favorites: "Favorites",
    addCategory: "Add Category",
    newCategory: "New category name",
    createNew: "Create New",
    rename: "Rename",
    deleteCategory: "Delete category",
    keepScripts: "Remove category only (keep scripts)",
    name: "Script name",
    custom: "Custom",
    delete: "Delete",
    confirmDelete: (name: string) => `Delete "${name}"?`,
    gridView: "Grid View",
    changeGroup: "Change Category",
    newGroup: "New group name",
    execute: "Execute",
    cannotExecute: "Cannot execute",
    cancel: "Cancel",
    createShortcut: "Create Shortcut",
  },
  ja: {
    allScripts: "すべてのスクリプト",
    noScripts: "スクリプトがありません",
    noMatching: "該当するスクリプトがありません",
    createFirst: "最初のスクリプトを作成",
    newScript: "新しいスクリプト",
    count: (n: number) => `${n}件`,
    search: "スクリプトを検索...",
    browser: "ブラウザ操作",
    favorites: "お気に入り",
    addCategory: "カテゴリ追加",
    newCategory: "新規カテゴリ名",
    createNew: "新規作成",
    rename: "名前を変更",
    deleteCategory: "カテゴリを削除",
    keepScripts: "カテゴリのみ削除（スクリプトは残す）",
    name: "スクリプト名",
    custom: "カスタム順",
    delete: "削除",
    confirmDelete: (name: string) => `「${name}」を削除しますか？`,
    gridView: "グリッド表示",
    changeGroup: "カテゴリ変更",
    newGroup: "新規グループ名",
    execute: "実行",
    cannotExecute: "実行できません",
    cancel: "キャンセル",
    createShortcut: "ショートカット作成",
  },
};
type Language = keyof typeof texts;
const languages: Language[] = ["en", "ja"];

async function seed(core: HeadlessCore, scripts: Seed[]): Promise<Script[]> {
  const made: Script[] = [];
  for (const s of scripts) {
    const script = await core.call<Script>("create_script", {
      req: {
        name: s.name,
        description: s.description ?? "",
        code: s.code ?? "print('hi')",
        group_name: s.group_name ?? null,
        script_type: s.script_type ?? null,
      },
    });
    if (s.favorite) await core.call("toggle_favorite", { id: script.id });
    made.push(script);
  }
  return made;
}

const listScripts = (core: HeadlessCore) => core.call<Script[]>("list_scripts");

// The first of a list that the test has made sure is not empty.
function first<T>(list: T[]): T {
  const [head] = list;
  if (head === undefined) throw new Error("the list is empty");
  return head;
}

async function openLibrary(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, language: Language) {
  await core.call("set_setting", { key: "language", value: language });
  const page = await openWindow("/");
  await expect(page.getByRole("heading").first()).toBeVisible();
  return page;
}

// The script names of the list's rows, top to bottom.
function rowNames(page: Page) {
  return page
    .getByRole("table")
    .getByRole("row")
    .filter({ has: page.getByRole("cell") })
    .evaluateAll((rows) =>
      rows.map((row) => row.querySelectorAll('[role="cell"]')[1]?.querySelector("span.truncate")?.textContent),
    );
}

const row = (page: Page, name: string) =>
  page.getByRole("table").getByRole("row").filter({ has: page.getByText(name, { exact: true }) });

for (const language of languages) {
  const t = texts[language];

  test(`an empty library creates its first script (${language})`, async ({ core, openWindow }) => {
    const page = await openLibrary(core, openWindow, language);
    await expect(page.getByText(t.noScripts)).toBeVisible();
    await page.getByRole("button", { name: t.createFirst }).click();
    await expect(page).toHaveURL(/\/script\/[0-9a-f-]{36}$/);
    const created = first(await listScripts(core));
    expect(created.name).toBe(t.newScript);
    expect(created.group_name).toBeNull();
    expect(created.code.split("\n")).toHaveLength(9);
    expect(page.url()).toContain(created.id);
  });

  test(`search, views, favourites, list and grid (${language})`, async ({ core, openWindow }, testInfo) => {
    await seed(core, [
      { name: "Monthly report", group_name: "Reports" },
      { name: "Archive", description: "Copies the weekly REPORT files" },
      { name: "Login bot", script_type: "browser", group_name: "Web" },
      { name: "Cleanup", group_name: "Tools" },
    ]);
    const page = await openLibrary(core, openWindow, language);
    const sidebar = page.getByRole("complementary");
    await expect(page.getByRole("heading", { name: t.allScripts })).toBeVisible();
    await expect(page.getByText(t.count(4))).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`library-list-${language}.png`) });

    // Search over name and description, whatever the case.
    const search = page.getByPlaceholder(`${t.search}  Ctrl+K`);
    await search.fill("report");
    await expect(page.getByText(t.count(2))).toBeVisible();
    await expect.poll(async () => (await rowNames(page)).sort()).toEqual(["Archive", "Monthly report"]);
    await search.fill("   ");
    await expect(page.getByText(t.count(4))).toBeVisible();
    await search.fill("");
    await page.getByRole("heading").first().click();
    await page.keyboard.press("Control+Shift+K");
    await expect(search).not.toBeFocused();
    await page.keyboard.press("Control+k");
    await expect(search).toBeFocused();

    await sidebar.getByRole("button", { name: t.browser }).click();
    await expect(page.getByRole("heading", { name: t.browser })).toBeVisible();
    await expect.poll(() => rowNames(page)).toEqual(["Login bot"]);

    await sidebar.getByRole("button", { name: t.favorites }).click();
    await expect(page.getByText(t.noMatching)).toBeVisible();
    await expect(page.getByRole("button", { name: t.createFirst })).toHaveCount(0);

    await sidebar.getByRole("button", { name: t.allScripts }).click();
    await row(page, "Cleanup").getByRole("button", { name: t.favorites }).click();
    await expect(sidebar.getByRole("button", { name: t.favorites })).toContainText("1");
    expect((await listScripts(core)).find((s) => s.name === "Cleanup")?.favorite).toBe(true);
    await sidebar.getByRole("button", { name: t.favorites }).click();
    await expect.poll(() => rowNames(page)).toEqual(["Cleanup"]);

    await sidebar.getByRole("button", { name: t.allScripts }).click();
    await page.getByRole("button", { name: t.gridView }).click();
    await expect(page.getByRole("listitem", { name: "Monthly report" })).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`library-grid-${language}.png`) });
  });

  test(`categories: add, create in, rename and delete (${language})`, async ({ core, openWindow }, testInfo) => {
    await seed(core, [{ name: "Cleanup" }]);
    const page = await openLibrary(core, openWindow, language);
    const sidebar = page.getByRole("complementary");

    await sidebar.getByRole("button", { name: t.addCategory }).click();
    await sidebar.getByPlaceholder(t.newCategory).fill("Reports");
    await sidebar.getByPlaceholder(t.newCategory).press("Enter");
    await expect(page.getByRole("heading", { name: "Reports" })).toBeVisible();
    await expect(page.getByText(t.noMatching)).toBeVisible();

    // A new script lands in the selected category.
    await page.getByRole("button", { name: t.createNew }).click();
    await expect(page).toHaveURL(/\/script\//);
    expect((await listScripts(core)).find((s) => s.name === t.newScript)?.group_name).toBe("Reports");

    // Back on the library, the category is still selected.
    await page.goto("/");
    await expect(page.getByRole("heading", { name: "Reports" })).toBeVisible();
    await expect.poll(() => rowNames(page)).toEqual([t.newScript]);

    await sidebar.getByRole("button", { name: /^Reports/ }).click({ button: "right" });
    await page.screenshot({ path: testInfo.outputPath(`library-category-menu-${language}.png`) });
    await page.getByRole("menuitem", { name: t.rename }).click();
    await sidebar.locator('input[value="Reports"]').fill("Monthly");
    await sidebar.locator('input[value="Monthly"]').press("Enter");
    await expect(page.getByRole("heading", { name: "Monthly" })).toBeVisible();
    expect((await listScripts(core)).find((s) => s.name === t.newScript)?.group_name).toBe("Monthly");

    await sidebar.getByRole("button", { name: /^Monthly/ }).click({ button: "right" });
    await page.getByRole("menuitem", { name: t.deleteCategory }).click();
    await expect(page.getByRole("dialog")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`library-delete-category-${language}.png`) });
    await page.getByRole("button", { name: t.keepScripts }).click();
    await expect(page.getByRole("heading", { name: t.allScripts })).toBeVisible();
    await expect(sidebar.getByRole("button", { name: /^Monthly/ })).toHaveCount(0);
    expect((await listScripts(core)).every((s) => s.group_name === null)).toBe(true);
  });

  test(`a script is deleted from its menu (${language})`, async ({ core, openWindow }, testInfo) => {
    await seed(core, [{ name: "Old job" }, { name: "Keeper" }]);
    const page = await openLibrary(core, openWindow, language);
    await row(page, "Old job").click({ button: "right" });
    await page.getByRole("menuitem", { name: t.delete }).click();
    const dialog = page.getByRole("dialog");
    await expect(dialog).toContainText(t.confirmDelete("Old job"));
    await page.screenshot({ path: testInfo.outputPath(`library-delete-script-${language}.png`) });
    await dialog.getByRole("button", { name: t.delete }).click();
    await expect(row(page, "Old job")).toHaveCount(0);
    expect((await listScripts(core)).map((s) => s.name)).toEqual(["Keeper"]);
  });

  test(`a launch file is saved from a script's menu (${language})`, async ({ core, openWindow }, testInfo) => {
    const [script] = await seed(core, [{ name: "Daily report" }]);
    if (!script) throw new Error("no script was made");
    const page = await openLibrary(core, openWindow, language);
    // The user picks a path without the extension in the save dialog.
    const chosen = path.join(core.home, "report");
    await core.call("headless:dialog", { paths: [chosen] });
    await row(page, "Daily report").click({ button: "right" });
    await page.screenshot({ path: testInfo.outputPath(`library-create-shortcut-${language}.png`) });
    await page.getByRole("menuitem", { name: t.createShortcut }).click();
    const written = `${chosen}.dovexrun`;
    // Read until the write is done: the file exists before its text is in.
    await expect
      .poll(() => (existsSync(written) ? readFileSync(written, "utf8") : ""))
      .toBe(`{\n  "format": "dovexrun",\n  "version": 1,\n  "script_id": "${script.id}"\n}`);
    const desktop = await core.call<{ dialogs: Array<Record<string, unknown>> }>("headless:desktop");
    expect(desktop.dialogs).toEqual([
      expect.objectContaining({
        save: true,
        suggested_name: "Daily report.dovexrun",
        filters: [{ name: "Dovex Runner", extensions: ["dovexrun"] }],
      }),
    ]);
    // A cancelled dialog writes nothing and shows nothing.
    await row(page, "Daily report").click({ button: "right" });
    await page.getByRole("menuitem", { name: t.createShortcut }).click();
    await expect(page.getByRole("menu")).toHaveCount(0);
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect.poll(async () => (await core.call<{ dialogs: unknown[] }>("headless:desktop")).dialogs.length).toBe(2);
    expect(readdirSync(core.home).filter((name) => name.endsWith(".dovexrun"))).toEqual(["report.dovexrun"]);
  });
}

test("sorting by a column and reordering by dragging", async ({ core, openWindow }) => {
  const t = texts.en;
  const made = await seed(core, [{ name: "A" }, { name: "B" }, { name: "C" }, { name: "D" }]);
  await core.call("reorder_scripts", { ids: made.map((s) => s.id) });
  const page = await openLibrary(core, openWindow, "en");
  await expect.poll(() => rowNames(page)).toEqual(["A", "B", "C", "D"]);

  const nameHeader = page.getByRole("columnheader", { name: t.name });
  await nameHeader.getByRole("button").click();
  await expect.poll(() => rowNames(page)).toEqual(["A", "B", "C", "D"]);
  await nameHeader.getByRole("button").click();
  await expect.poll(() => rowNames(page)).toEqual(["D", "C", "B", "A"]);

  // Reorder mode goes back to the custom order; drag A onto C.
  await page.getByRole("button", { name: t.custom }).click();
  await expect.poll(() => rowNames(page)).toEqual(["A", "B", "C", "D"]);
  const handle = row(page, "A").getByTestId("reorder-handle");
  const target = await row(page, "C").boundingBox();
  if (!target) throw new Error("row C is not drawn");
  await handle.hover();
  await page.mouse.down();
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 8 });
  await page.mouse.up();
  await expect.poll(() => rowNames(page)).toEqual(["B", "C", "A", "D"]);
  await expect
    .poll(async () => (await listScripts(core)).sort((a, b) => a.sort_order - b.sort_order).map((s) => s.name))
    .toEqual(["B", "C", "A", "D"]);
});

test("going back in the history stays on the library", async ({ core, openWindow }) => {
  await seed(core, [{ name: "Cleanup" }]);
  const page = await openLibrary(core, openWindow, "en");
  await expect(row(page, "Cleanup")).toBeVisible();
  // Each step waits until the page has seen its move, as a person pressing
  // back twice would; two traversals queued at once could pass the page by.
  for (let step = 0; step < 2; step += 1) {
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          window.addEventListener("popstate", () => setTimeout(resolve, 0), { once: true });
          window.history.back();
        }),
    );
  }
  await expect(page).toHaveURL(/\/$/);
  await expect(row(page, "Cleanup")).toBeVisible();
});

test("moving a script into a new category from its menu", async ({ core, openWindow }, testInfo) => {
  const t = texts.en;
  const [made] = await seed(core, [{ name: "Cleanup", group_name: "Tools" }]);
  const page = await openLibrary(core, openWindow, "en");
  // Saved after the list was read: the move keeps the code as stored now.
  await core.call("update_script", {
    req: { id: made!.id, name: "Cleanup", description: "", code: "print('saved later')", group_name: "Tools" },
  });
  await row(page, "Cleanup").click({ button: "right" });
  await page.getByRole("menuitem", { name: t.changeGroup }).click();
  await page.screenshot({ path: testInfo.outputPath("library-script-menu.png") });
  await page.getByPlaceholder(t.newGroup).fill("  Ops ");
  await page.getByPlaceholder(t.newGroup).press("Enter");
  await expect(page.getByRole("menu")).toHaveCount(0);
  await expect(page.getByRole("complementary").getByRole("button", { name: /^Ops/ })).toBeVisible();
  await expect.poll(async () => first(await listScripts(core)).group_name).toBe("Ops");
  expect(first(await listScripts(core)).code).toBe("print('saved later')");
});

test("running: stored values that cannot run, and a run that starts", async ({ core, openWindow }, testInfo) => {
  const t = texts.en;
  const needsInput = first(await seed(core, [{ name: "Needs input" }, { name: "Plain", code: "print('done')" }]));
  await core.call("save_input_fields", {
    scriptId: needsInput.id,
    fields: [
      {
        script_id: needsInput.id,
        name: "source",
        label: "Input file",
        field_type: "text",
        required: true,
        sort_order: 0,
        timing: "preset",
        multiple: false,
        integer_only: false,
      },
    ],
  });
  const page = await openLibrary(core, openWindow, "en");

  await row(page, "Needs input").getByRole("button", { name: t.execute }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog).toContainText(t.cannotExecute);
  await expect(dialog).toContainText('"Input file" is required');
  await page.screenshot({ path: testInfo.outputPath("library-cannot-execute.png") });
  await dialog.getByRole("button", { name: t.cancel }).click();
  await expect(dialog).toHaveCount(0);

  await row(page, "Plain").getByRole("button", { name: t.execute }).click();
  await expect
    .poll(async () => (await listScripts(core)).find((s) => s.name === "Plain")?.execution_count)
    .toBe(1);
  await expect(row(page, "Plain").getByRole("cell").nth(7)).toHaveText("1");
  expect((await listScripts(core)).find((s) => s.name === "Needs input")?.execution_count).toBe(0);
});

test("a script's menu opened near the window's corner stays inside it, and Escape closes it", async ({ core, openWindow }) => {
  await seed(core, [{ name: "Cleanup" }]);
  const page = await openLibrary(core, openWindow, "en");
  const viewport = page.viewportSize();
  if (!viewport) throw new Error("the page has no viewport");
  // The row is far from the corner: its right click comes with the corner's position.
  const corner = { x: viewport.width - 4, y: viewport.height - 4 };
  await row(page, "Cleanup").evaluate((element, at) => {
    const init = { bubbles: true, cancelable: true, button: 2, clientX: at.x, clientY: at.y };
    element.dispatchEvent(new MouseEvent("contextmenu", init));
  }, corner);
  const box = await page.getByRole("menu", { name: "Cleanup" }).boundingBox();
  if (!box) throw new Error("the menu is not drawn");
  expect(box.x + box.width).toBeLessThanOrEqual(viewport.width);
  expect(box.y + box.height).toBeLessThanOrEqual(viewport.height);
  expect(box.x).toBeGreaterThan(viewport.width / 2);

  await page.keyboard.press("Escape");
  await expect(page.getByRole("menu")).toHaveCount(0);
});
