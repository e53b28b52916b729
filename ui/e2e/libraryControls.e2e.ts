// The library page's controls as a user meets them: tooltips that never stand
// in the way, stopping a run from its row, and the console's close question.
import type { Locator, Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { addPendingPrompt, HeadlessCore, makeSchedule } from "./headless-core";

interface Script {
  id: string;
  name: string;
}

const texts = {
  en: {
    execute: "Execute",
    stop: "Stop",
    favorites: "Favorites",
    stopped: "Stopped by the user.",
    close: "Close",
    stopAndClose: "This script is still running. Stop and close?",
    schedule: "Schedule",
    delete: "Delete",
    goesWith: ["It has 2 schedules, which will be deleted with it.", "1 pending input request for it will be discarded."],
    keeperGoesWith: ["It has 1 schedule, which will be deleted with it.", "1 pending input request for it will be discarded."],
    export: "Export",
    createShortcut: "Create Shortcut",
    encrypt: "Encrypt for export",
    password: "Enter password",
    confirm: "Enter it again to confirm",
    mismatch: "The passwords do not match",
    exported: (file: string) => `Exported to "${file}"`,
    shortcutSaved: (file: string) => `Shortcut saved as "${file}"`,
    openFolder: "Open Folder",
    required: "Required",
    min: "Min",
    missing: "Missing input: Name",
  },
  ja: {
    execute: "実行",
    stop: "停止",
    favorites: "お気に入り",
    stopped: "ユーザーが停止しました。",
    close: "閉じる",
    stopAndClose: "処理中ですが、停止して閉じますか？",
    schedule: "スケジュール",
    delete: "削除",
    goesWith: ["スケジュール 2 件も削除されます。", "入力待ち 1 件も破棄されます。"],
    keeperGoesWith: ["スケジュール 1 件も削除されます。", "入力待ち 1 件も破棄されます。"],
    export: "エクスポート",
    createShortcut: "ショートカット作成",
    encrypt: "暗号化してエクスポート",
    password: "パスワードを入力",
    confirm: "確認のためもう一度入力",
    mismatch: "パスワードが一致しません",
    exported: (file: string) => `「${file}」にエクスポートしました`,
    shortcutSaved: (file: string) => `ショートカット「${file}」を保存しました`,
    openFolder: "フォルダを開く",
    required: "未入力",
    min: "最小",
    missing: "未入力: Name",
  },
};
type Language = keyof typeof texts;
const languages: Language[] = ["en", "ja"];

// Prints a line, then waits far longer than any test: only a stop ends it.
const LONG_RUN = "import time\nprint('first step done', flush=True)\ntime.sleep(600)\n";

async function makeScript(core: HeadlessCore, name: string, code = "print('hi')") {
  return core.call<Script>("create_script", {
    req: { name, description: "", code, group_name: null, script_type: null },
  });
}

async function openLibrary(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, language: Language) {
  await core.call("set_setting", { key: "language", value: language });
  const page = await openWindow("/");
  await expect(page.getByRole("heading").first()).toBeVisible();
  return page;
}

const row = (page: Page, name: string) =>
  page.getByRole("table").getByRole("row").filter({ has: page.getByText(name, { exact: true }) });

const tooltip = (page: Page) => page.getByRole("tooltip");

// The page may still move under the pointer (a banner coming in): the pointer goes to the control again until its tooltip shows.
async function hoverUntilTooltip(page: Page, control: Locator, text: string) {
  await expect(async () => {
    await control.hover();
    await expect(tooltip(page)).toHaveText(text, { timeout: 2_000 });
  }).toPass();
}


// Where an element lies once the page's passing animations (a dialog scaling in) have ended: its top edge.
async function topOf(locator: Locator) {
  await locator.page().evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished),
    ),
  );
  return (await locator.boundingBox())!.y;
}


const running = (core: HeadlessCore) => core.call<string[]>("get_running_scripts");

for (const language of languages) {
  const t = texts[language];

  test(`tooltips take no clicks and go on leave, click and Escape (${language})`, async ({ core, openWindow }, testInfo) => {
    await makeScript(core, "First");
    await makeScript(core, "Second");
    const page = await openLibrary(core, openWindow, language);
    const firstRun = row(page, "First").getByRole("button", { name: t.execute });
    const secondRun = row(page, "Second").getByRole("button", { name: t.execute });

    await hoverUntilTooltip(page, firstRun, t.execute);
    await page.screenshot({ path: testInfo.outputPath(`tooltip-execute-${language}.png`) });
    // What lies under the tooltip is what a click there reaches.
    const box = (await tooltip(page).boundingBox())!;
    const under = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y)?.closest('[role="tooltip"]') !== null,
      { x: box.x + box.width / 2, y: box.y + box.height / 2 },
    );
    expect(under).toBe(false);

    // A click sends it away, and it stays away while the pointer rests.
    await firstRun.click();
    await expect(tooltip(page)).toHaveCount(0);
    await expect.poll(() => running(core)).toEqual([]);

    // Leaving for the next row's button: the old one goes, the next one's comes.
    await hoverUntilTooltip(page, secondRun, t.execute);
    await page.mouse.move(2, 2);
    await expect(tooltip(page)).toHaveCount(0);
    // The control keeps its title for everything else that reads it.
    await expect(secondRun).toHaveAttribute("title", t.execute);

    // Escape.
    const favourites = page.getByRole("complementary").getByText(t.favorites, { exact: true });
    await hoverUntilTooltip(page, favourites, t.favorites);
    await page.keyboard.press("Escape");
    await expect(tooltip(page)).toHaveCount(0);
  });

  test(`a running row stops from its button and its menu, its output kept (${language})`, async ({ core, openWindow }, testInfo) => {
    const slow = await makeScript(core, "Slow job", LONG_RUN);
    const page = await openLibrary(core, openWindow, language);
    const strip = page.getByTestId("jobs-strip");

    for (const way of ["button", "menu"] as const) {
      await row(page, "Slow job").getByRole("button", { name: t.execute }).click();
      await expect(strip).toContainText("first step done");
      const stop = row(page, "Slow job").getByRole("button", { name: t.stop });
      await expect(stop).toBeEnabled();
      if (way === "button") {
        // The click on Execute sent the tooltip away until the pointer comes back.
        await page.mouse.move(2, 2);
        await hoverUntilTooltip(page, stop, t.stop);
        await page.screenshot({ path: testInfo.outputPath(`stop-button-${language}.png`) });
        await stop.click();
      } else {
        await row(page, "Slow job").click({ button: "right" });
        const menu = page.getByRole("menu", { name: "Slow job" });
        await expect(menu.getByRole("menuitem", { name: t.execute })).toHaveCount(0);
        await page.screenshot({ path: testInfo.outputPath(`stop-menu-${language}.png`) });
        await menu.getByRole("menuitem", { name: t.stop }).click();
      }
      await expect.poll(() => running(core)).toEqual([]);
      await expect(row(page, "Slow job").getByRole("button", { name: t.execute })).toBeVisible();
      // The console keeps what the run printed and says the user stopped it.
      await expect(strip).toContainText("first step done");
      await expect(strip).toContainText(t.stopped);
      await expect(strip.getByRole("tab")).toHaveCount(1);
    }
    await page.screenshot({ path: testInfo.outputPath(`stopped-console-${language}.png`) });
    expect(slow.id).toBeTruthy();
  });

  test(`the console's "Stop and close?" closes on Escape and keeps the run (${language})`, async ({ core, openWindow }, testInfo) => {
    await makeScript(core, "Slow job", LONG_RUN);
    const page = await openLibrary(core, openWindow, language);
    const strip = page.getByTestId("jobs-strip");
    await row(page, "Slow job").getByRole("button", { name: t.execute }).click();
    await expect(strip).toContainText("first step done");

    const tab = strip.getByRole("tab");
    await tab.hover();
    await tab.getByRole("button", { name: t.close }).click();
    const dialog = page.getByRole("dialog");
    await expect(dialog).toContainText(t.stopAndClose);
    await page.screenshot({ path: testInfo.outputPath(`stop-and-close-${language}.png`) });
    // The keyboard is in the dialog, whatever held it before.
    expect(await dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true);
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await expect(tab).toHaveCount(1);
    expect((await running(core)).length).toBe(1);

    await row(page, "Slow job").getByRole("button", { name: t.stop }).click();
    await expect.poll(() => running(core)).toEqual([]);
  });
}

for (const language of languages) {
  const t = texts[language];

  test(`the library follows runs, schedules and scripts changed outside it (${language})`, async ({ core, openWindow }, testInfo) => {
    const report = await makeScript(core, "Report");
    const old = await makeScript(core, "Old job");
    await makeSchedule(core, old, "Every morning");
    const page = await openLibrary(core, openWindow, language);
    const scheduleView = page.getByRole("complementary").getByRole("button", { name: new RegExp(t.schedule) });
    await expect(scheduleView).toHaveText(new RegExp(`${t.schedule}\\s*1$`));

    // A run started by the runner window (or a launch file) counts on the page.
    for (const count of ["1", "2"]) {
      await core.call("execute_script", { scriptId: report.id, inputs: {}, pendingPromptId: null, source: "runner" });
      await expect(row(page, "Report").getByRole("cell").nth(7)).toHaveText(count);
      // The count moves when the run starts; the next start waits for its end,
      // as a second start of a running script is refused.
      await expect.poll(() => running(core)).toEqual([]);
    }

    // A deleted script takes its schedule along, and the sidebar says so.
    await row(page, "Old job").click({ button: "right" });
    await page.getByRole("menuitem", { name: t.delete }).click();
    await page.getByRole("dialog").getByRole("button", { name: t.delete }).click();
    await expect(row(page, "Old job")).toHaveCount(0);
    await expect(scheduleView).toHaveText(t.schedule);

    // A script made elsewhere shows once the window is back in front.
    await core.call("create_script", {
      req: { name: "Made elsewhere", description: "", code: "print(1)", group_name: null, script_type: null },
    });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect(row(page, "Made elsewhere")).toHaveCount(1);
    await page.screenshot({ path: testInfo.outputPath(`library-follows-${language}.png`) });
  });
}

for (const language of languages) {
  const t = texts[language];

  test(`deleting a script says how many schedules and pending prompts go with it (${language})`, async ({ core, openWindow }, testInfo) => {
    const doomed = await makeScript(core, "Old job");
    const kept = await makeScript(core, "Keeper");
    const morning = await makeSchedule(core, doomed, "Every morning");
    await makeSchedule(core, doomed, "Every evening");
    const keptSchedule = await makeSchedule(core, kept, "Keeper's");
    addPendingPrompt(core, morning, doomed, "p1");
    addPendingPrompt(core, keptSchedule, kept, "p2");
    const page = await openLibrary(core, openWindow, language);

    await row(page, "Keeper").click({ button: "right" });
    await page.getByRole("menuitem", { name: t.delete }).click();
    // Each script counts only its own.
    for (const line of t.keeperGoesWith) await expect(page.getByRole("dialog")).toContainText(line);
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);

    await row(page, "Old job").click({ button: "right" });
    await page.getByRole("menuitem", { name: t.delete }).click();
    const dialog = page.getByRole("dialog");
    for (const line of t.goesWith) await expect(dialog).toContainText(line);
    await page.screenshot({ path: testInfo.outputPath(`delete-script-with-schedules-${language}.png`), animations: "disabled" });
    await dialog.getByRole("button", { name: t.delete }).click();
    await expect(row(page, "Old job")).toHaveCount(0);
    const schedules = await core.call<Array<{ name: string }>>("list_schedules");
    expect(schedules.map((schedule) => schedule.name)).toEqual(["Keeper's"]);
    const prompts = await core.call<Array<{ id: string }>>("list_pending_prompts");
    expect(prompts.map((prompt) => prompt.id)).toEqual(["p2"]);
  });
}

// The desktop's opener, replaced: it writes down what it was asked to open.
const openerTest = test.extend<{ opener: { folder: string; opened: () => string[] } }>({
  opener: async ({}, use) => {
    const folder = mkdtempSync(path.join(tmpdir(), "dovex-e2e-opener-"));
    const log = path.join(folder, "opened.txt");
    writeFileSync(path.join(folder, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${log}"\n`);
    chmodSync(path.join(folder, "xdg-open"), 0o755);
    const opened = () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
    await use({ folder, opened });
    rmSync(folder, { recursive: true, force: true });
  },
  core: async ({ opener }, use) => {
    const core = new HeadlessCore({ PATH: `${opener.folder}:${process.env.PATH ?? "/usr/bin:/bin"}` });
    await use(core);
    await core.stop();
  },
});

for (const language of languages) {
  const t = texts[language];

  openerTest(`export and "Create Shortcut" name the file they wrote and open its folder (${language})`, async ({ core, openWindow, opener }, testInfo) => {
    await makeScript(core, "Backup");
    const page = await openLibrary(core, openWindow, language);
    const notice = page.getByRole("status").filter({ hasText: t.openFolder });

    // Encrypted: the password is typed twice; the dialog stays where it is while its lines change.
    await row(page, "Backup").click({ button: "right" });
    await page.getByRole("menuitem", { name: t.export, exact: true }).click();
    const dialog = page.getByRole("dialog");
    await expect(dialog).toBeVisible();
    const top = await topOf(dialog);
    await dialog.getByLabel(t.encrypt).check();
    await expect(dialog.getByPlaceholder(t.password)).toBeVisible();
    expect(await topOf(dialog)).toBe(top);
    const exportButton = dialog.getByRole("button", { name: t.export, exact: true });
    await dialog.getByPlaceholder(t.password).fill("se7en");
    await dialog.getByPlaceholder(t.confirm).fill("se7em");
    await expect(dialog.getByText(t.mismatch)).toBeVisible();
    await expect(exportButton).toBeDisabled();
    expect(await topOf(dialog)).toBe(top);
    await page.screenshot({ path: testInfo.outputPath(`export-confirm-mismatch-${language}.png`), animations: "disabled" });
    await dialog.getByPlaceholder(t.confirm).fill("se7en");
    await expect(dialog.getByText(t.mismatch)).toHaveCount(0);
    expect(await topOf(dialog)).toBe(top);
    const exported = path.join(core.home, "backup-locked.dovex");
    await core.call("headless:dialog", { paths: [exported] });
    await exportButton.click();
    await expect(notice).toContainText(t.exported("backup-locked.dovex"));
    expect(existsSync(exported)).toBe(true);
    await page.screenshot({ path: testInfo.outputPath(`export-saved-${language}.png`), animations: "disabled" });
    await notice.getByRole("button", { name: t.openFolder }).click();
    await expect.poll(opener.opened).toEqual([core.home]);

    // A launch file: the extension the core added is in the name shown.
    await core.call("headless:dialog", { paths: [path.join(core.home, "daily")] });
    await row(page, "Backup").click({ button: "right" });
    await page.getByRole("menuitem", { name: t.createShortcut }).click();
    await expect(notice).toContainText(t.shortcutSaved("daily.dovexrun"));
    await page.screenshot({ path: testInfo.outputPath(`shortcut-saved-${language}.png`), animations: "disabled" });
    await notice.getByRole("button", { name: t.close }).click();
    await expect(notice).toHaveCount(0);
  });
}

function field(scriptId: string, name: string, label: string, extra: Record<string, unknown>) {
  return {
    script_id: scriptId,
    name,
    label,
    field_type: "text",
    required: true,
    sort_order: 0,
    timing: "runtime",
    multiple: false,
    integer_only: false,
    ...extra,
  };
}


for (const language of languages) {
  const t = texts[language];

  test(`controls stay under the pointer while message lines come and go (${language})`, async ({ core, openWindow }, testInfo) => {
    const script = await makeScript(core, "Asks", 'print(inputs["Count"], inputs["Name"])');
    await core.call("save_input_fields", {
      scriptId: script.id,
      fields: [
        field(script.id, "first", "First", { sort_order: 0 }),
        field(script.id, "second", "Second", { sort_order: 1 }),
        field(script.id, "third", "Third", { sort_order: 2 }),
      ],
    });
    const page = await openLibrary(core, openWindow, language);
    await row(page, "Asks").getByRole("button", { name: t.execute }).click();
    const form = page.getByRole("dialog");
    const second = form.getByLabel("Second");
    await expect(form.getByText(t.required)).toHaveCount(3);
    const before = [await topOf(form), await topOf(second), await topOf(form.getByLabel("Third"))];
    // Each value typed takes a "Required" line away; nothing else moves.
    await form.getByLabel("First").fill("a");
    await expect(form.getByText(t.required)).toHaveCount(2);
    await second.fill("b");
    await expect(form.getByText(t.required)).toHaveCount(1);
    expect([await topOf(form), await topOf(second), await topOf(form.getByLabel("Third"))]).toEqual(before);
    await form.getByLabel("First").fill("");
    await expect(form.getByText(t.required)).toHaveCount(2);
    expect([await topOf(form), await topOf(second), await topOf(form.getByLabel("Third"))]).toEqual(before);
    await page.screenshot({ path: testInfo.outputPath(`runtime-form-lines-${language}.png`), animations: "disabled" });
    await page.keyboard.press("Escape");

    // The field editor: the first limit typed brings the summary line, a value
    // typed takes the "missing" line away, and the inputs stay where they were.
    await core.call("save_input_fields", {
      scriptId: script.id,
      fields: [
        field(script.id, "count", "Count", { field_type: "number", timing: "preset", allow_empty: true, sort_order: 0 }),
        field(script.id, "name", "Name", { timing: "preset", sort_order: 1 }),
      ],
    });
    const ids = Object.fromEntries(
      (await core.call<Array<{ id: string; name: string }>>("list_input_fields", { scriptId: script.id })).map((f) => [f.name, f.id]),
    );
    await core.call("set_setting", { key: "language", value: language });
    const editor = await openWindow(`/script/${script.id}`);
    const card = editor.locator(`[data-field-card="${ids.count}"]`);
    const nameValue = editor.locator(`[data-field-card="${ids.name}"] input`).last();
    const strip = editor.getByTestId("problem-strip");
    await expect(strip).toContainText(t.missing);
    await card.locator("[aria-expanded]").click();
    const min = card.getByPlaceholder(t.min);
    const tops = async () => [await topOf(min), await topOf(nameValue)];
    const start = await tops();
    await min.fill("3");
    await expect(card).toContainText("3");
    expect(await tops()).toEqual(start);
    await nameValue.fill("x");
    await expect(strip).toHaveCount(0);
    expect(await tops()).toEqual(start);
    await editor.screenshot({ path: testInfo.outputPath(`field-summary-${language}.png`), animations: "disabled" });
  });
}
