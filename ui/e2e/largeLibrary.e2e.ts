// A library of ten thousand scripts, and names longer than any row: the list
// and the grid draw only what is in sight, search narrows it, scrolling
// reaches the end, and long names are cut without moving anything else.

import { execFileSync } from "node:child_process";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { databaseOf, type HeadlessCore } from "./headless-core";

const COUNT = 10_000;
// What a view of 800 px with its overscan can hold: the test fails when the
// page draws the whole list.
const MOST_ROWS_DRAWN = 60;


// One statement writes all the rows in one transaction; through the commands
// each script costs a transaction of its own, a minute for ten thousand.
async function seedMany(core: HeadlessCore) {
  await core.call("list_scripts");
  execFileSync("sqlite3", [
    databaseOf(core),
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${COUNT - 1})
     INSERT INTO scripts (id, origin_id, name, description, code, group_name, created_at, updated_at, sort_order)
     SELECT printf('bulk-%05d', i), printf('bulk-%05d', i), printf('Script %05d', i),
            printf('Nightly task number %d', i), 'print(1)',
            CASE i % 3 WHEN 0 THEN 'Reports' WHEN 1 THEN 'Backups' ELSE NULL END,
            '2026-01-02T09:00:00Z', '2026-01-02T09:00:00Z', i
     FROM n;`,
  ]);
}

async function openLibrary(core: HeadlessCore, openWindow: (path: string) => Promise<Page>) {
  await core.call("set_setting", { key: "language", value: "en" });
  const page = await openWindow("/");
  // The first read of ten thousand scripts takes its time on a busy machine.
  await expect(page.getByRole("heading", { name: "All Scripts" })).toBeVisible({ timeout: 60_000 });
  return page;
}

const drawnRows = (page: Page) => page.getByRole("table").getByRole("row").filter({ has: page.getByRole("cell") });
const scroller = (page: Page) => page.locator("div.overflow-auto", { has: page.getByRole("table") }).first();

test("ten thousand scripts: only the rows in sight are drawn, search narrows them, the end is reached", async ({
  core,
  openWindow,
}, testInfo) => {
  await seedMany(core);
  const page = await openLibrary(core, openWindow);
  await expect(page.getByText(`${COUNT} scripts`)).toBeVisible({ timeout: 60_000 });
  await expect(page.getByRole("table").getByRole("row", { name: /Script 00000/ })).toBeVisible();
  expect(await drawnRows(page).count()).toBeLessThanOrEqual(MOST_ROWS_DRAWN);
  await page.screenshot({ path: testInfo.outputPath("library-10000-list.png") });

  // The custom order is sort_order; the last script is at the very end.
  await page.getByRole("button", { name: "Custom" }).click();
  await scroller(page).evaluate((element) => element.scrollTo({ top: element.scrollHeight }));
  await expect(page.getByRole("row", { name: /Script 09999/ })).toBeVisible();
  expect(await drawnRows(page).count()).toBeLessThanOrEqual(MOST_ROWS_DRAWN);
  await page.getByRole("button", { name: "Custom" }).click();

  const search = page.getByRole("textbox", { name: "Search scripts..." });
  await search.fill("script 0999");
  await expect(page.getByText("10 scripts")).toBeVisible();
  await expect(drawnRows(page)).toHaveCount(10);
  await search.fill("task number 4242");
  await expect(drawnRows(page)).toHaveCount(1);
  await expect(drawnRows(page).first()).toContainText("Script 04242");
  await search.fill("");
  await expect(page.getByText(`${COUNT} scripts`)).toBeVisible();
  // The count follows the search at once, the rows a moment later: focus a row
  // of the whole list, not the last search's row about to be replaced.
  const firstRow = page.getByRole("row", { name: /Script 00000/ });
  await expect(firstRow).toBeVisible();

  // Tabbing through the rows scrolls the focused one into view; the rows after
  // it are drawn in time. At a person's pace: the page draws a frame between
  // two presses (the rows follow the scroll from one frame to the next, and a
  // test's presses can come many to a frame).
  const firstExecute = firstRow.getByRole("button", { name: "Execute" });
  await firstExecute.focus();
  await expect(firstExecute).toBeFocused();
  for (let step = 0; step < 80; step += 1) {
    await page.keyboard.press("Tab");
    await page.evaluate(
      () => new Promise<void>((drawn) => requestAnimationFrame(() => requestAnimationFrame(() => drawn()))),
    );
  }
  const focusedRow = await page.evaluate(() =>
    Number(document.activeElement?.closest('[role="row"]')?.getAttribute("aria-rowindex") ?? 0),
  );
  expect(focusedRow).toBeGreaterThan(30);
  expect(await drawnRows(page).count()).toBeLessThanOrEqual(MOST_ROWS_DRAWN);
  await scroller(page).evaluate((element) => element.scrollTo({ top: 0 }));

  await page.getByRole("button", { name: "Grid View" }).click();
  await expect(page.getByRole("listitem", { name: "Script 00000" })).toBeVisible();
  expect(await page.getByRole("listitem").count()).toBeLessThanOrEqual(MOST_ROWS_DRAWN);
  await page.screenshot({ path: testInfo.outputPath("library-10000-grid.png") });
  const grid = page.locator("div.overflow-auto", { has: page.getByRole("list") }).first();
  await grid.evaluate((element) => element.scrollTo({ top: element.scrollHeight }));
  await expect(page.getByRole("listitem").last()).toBeInViewport();
  expect(await page.getByRole("listitem").count()).toBeLessThanOrEqual(MOST_ROWS_DRAWN);
});

test("ten thousand scripts: categories and sorting cover the whole list", async ({ core, openWindow }) => {
  await seedMany(core);
  const page = await openLibrary(core, openWindow);
  await expect(page.getByText(`${COUNT} scripts`)).toBeVisible({ timeout: 60_000 });
  const sidebar = page.getByRole("complementary");
  // Every third script is in Reports (0, 3, …, 9999), the next in Backups.
  await sidebar.getByRole("button", { name: /^Reports/ }).click();
  await expect(page.getByText("3334 scripts")).toBeVisible();
  await sidebar.getByRole("button", { name: /^Backups/ }).click();
  await expect(page.getByText("3333 scripts")).toBeVisible();
  await sidebar.getByRole("button", { name: /^Reports/ }).click();

  const nameHeader = page.getByRole("columnheader", { name: "Name" });
  await nameHeader.getByRole("button").click();
  await expect(drawnRows(page).first()).toContainText("Script 00000");
  await nameHeader.getByRole("button").click();
  await expect(drawnRows(page).first()).toContainText("Script 09999");
  await scroller(page).evaluate((element) => element.scrollTo({ top: element.scrollHeight }));
  await expect(page.getByRole("row", { name: /Script 00000/ })).toBeVisible();
  expect(await drawnRows(page).count()).toBeLessThanOrEqual(MOST_ROWS_DRAWN);
});

test("dragging a row to the bottom edge scrolls the list and drops it there", async ({ core, openWindow }) => {
  await seedMany(core);
  const page = await openLibrary(core, openWindow);
  await page.getByRole("button", { name: "Custom" }).click();
  const handle = page.getByRole("row", { name: /Script 00000/ }).getByTestId("reorder-handle");
  await handle.hover();
  await page.mouse.down();
  const box = (await scroller(page).boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 4, { steps: 4 });
  // Held at the edge, the list moves on by itself, well past the first screen.
  // (Rows further down are drawn before they scroll into sight: the scroll
  // itself is waited for.)
  await expect
    .poll(() => scroller(page).evaluate((element) => element.scrollTop), { timeout: 60_000 })
    .toBeGreaterThan(40 * 44);
  await page.mouse.up();
  const scripts = await core.call<Array<{ id: string; sort_order: number }>>("list_scripts");
  const moved = scripts.find((script) => script.id === "bulk-00000")!;
  // Dropped on the row under the pointer when released, out of the first screen's ten.
  expect(moved.sort_order).toBeGreaterThanOrEqual(30);
  expect(scripts.find((script) => script.id === "bulk-00001")!.sort_order).toBe(0);
});

const LONG = `${"Quarterly revenue report for every regional office ".repeat(10).trim()} 📊🇯🇵`;
const LONG_CATEGORY = `\u202E${"Finance and accounting ".repeat(8).trim()}`;

test("a long name is cut in the row, the card, the title and the dialog", async ({ core, openWindow }, testInfo) => {
  await core.call("create_script", {
    req: { name: LONG, description: "\u200F" + "Long ".repeat(100), code: "print(1)", group_name: LONG_CATEGORY },
  });
  await core.call("create_script", { req: { name: "Short one", description: "", code: "print(1)", group_name: null } });
  const page = await openLibrary(core, openWindow);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  expect(width).toBeLessThanOrEqual(1280);

  const row = page.getByRole("row", { name: /Quarterly revenue/ });
  const name = row.getByTitle(LONG);
  await expect(name).toBeVisible();
  // Cut: narrower than its text, and the row keeps its height.
  expect(await name.evaluate((element) => element.scrollWidth > element.clientWidth)).toBe(true);
  expect((await row.boundingBox())!.height).toBe(44);
  await expect(row.getByTitle(LONG_CATEGORY)).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("long-name-row.png") });

  // The category's page title.
  await page.getByRole("complementary").getByRole("button", { name: /Finance/ }).click();
  const title = page.getByRole("heading", { level: 1 });
  await expect(title).toHaveAttribute("title", LONG_CATEGORY);
  expect(await title.evaluate((element) => element.scrollWidth > element.clientWidth)).toBe(true);

  await page.getByRole("button", { name: "Grid View" }).click();
  const card = page.getByRole("listitem", { name: LONG });
  expect(await card.getByTitle(LONG).evaluate((element) => element.scrollWidth > element.clientWidth)).toBe(true);
  await page.screenshot({ path: testInfo.outputPath("long-name-card.png") });

  await card.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByTitle(LONG)).toContainText("…");
  const dialogBox = (await dialog.boundingBox())!;
  expect(dialogBox.width).toBeLessThanOrEqual(400);
  await page.screenshot({ path: testInfo.outputPath("long-name-dialog.png") });
});
