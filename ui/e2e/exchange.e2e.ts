import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";

// Export and import on the library page, in both languages, against the real core.

interface Script {
  id: string;
  name: string;
  group_name: string | null;
}

const texts = {
  en: {
    export: "Export",
    exportCategory: "Export category",
    exportTitle: "Export Settings",
    categoryTitle: (name: string) => `Export category "${name}"`,
    includeDefaults: "Include default values",
    encrypt: "Encrypt for export",
    placeholder: "Enter password",
    confirm: "Enter it again to confirm",
    tooShort: "Must be at least 4 characters",
    network: "Network paths detected",
    inCode: "In code",
    inFields: "In field default values",
    import: "Import",
    failed: "Import failed",
    exportFailed: "Export failed",
    decrypt: "Decrypt & Import",
    wrong: "Incorrect password",
    update: "Update",
    createNew: "Create New",
    exists: (name: string) => `"${name}" has already been imported. Update it?`,
    bundleTitle: "Import Bundle",
    importSelected: (n: number) => `Import ${n} selected`,
    summary: (add: number, update: number) => `${add} new / ${update} update`,
    cancel: "Cancel",
  },
  ja: {
    export: "エクスポート",
    exportCategory: "カテゴリをエクスポート",
    exportTitle: "エクスポート設定",
    categoryTitle: (name: string) => `カテゴリ「${name}」をエクスポート`,
    includeDefaults: "デフォルト値を含める",
    encrypt: "暗号化してエクスポート",
    placeholder: "パスワードを入力",
    confirm: "確認のためもう一度入力",
    tooShort: "4文字以上で入力してください",
    network: "ネットワークパスが検出されました",
    inCode: "コード内",
    inFields: "フィールドのデフォルト値内",
    import: "インポート",
    failed: "インポートに失敗しました",
    exportFailed: "エクスポートに失敗しました",
    decrypt: "復号してインポート",
    wrong: "パスワードが正しくありません",
    update: "更新",
    createNew: "新規作成",
    exists: (name: string) => `「${name}」は既にインポート済みです。更新しますか？`,
    bundleTitle: "バンドルのインポート",
    importSelected: (n: number) => `選択した${n}件をインポート`,
    summary: (add: number, update: number) => `新規 ${add} 件 / 更新 ${update} 件`,
    cancel: "キャンセル",
  },
};
type Language = keyof typeof texts;

const seed = (core: HeadlessCore, name: string, group_name: string | null = null, code = "print('hi')") =>
  core.call<Script>("create_script", { req: { name, description: "", code, group_name, script_type: null } });

const listScripts = (core: HeadlessCore) => core.call<Script[]>("list_scripts");

async function openLibrary(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, language: Language) {
  await core.call("set_setting", { key: "language", value: language });
  const page = await openWindow("/");
  await expect(page.getByRole("heading").first()).toBeVisible();
  return page;
}

const row = (page: Page, name: string) =>
  page.getByRole("table").getByRole("row").filter({ has: page.getByText(name, { exact: true }) });

const dialogs = async (core: HeadlessCore) =>
  (await core.call<{ dialogs: Array<Record<string, unknown>> }>("headless:desktop")).dialogs;

// The file dialog's next answer: the paths, or null for a cancelled one.
const answerDialog = (core: HeadlessCore, paths: string[] | null) => core.call("headless:dialog", { paths });

async function exportFromMenu(page: Page, name: string, t: (typeof texts)[Language]) {
  await row(page, name).click({ button: "right" });
  await page.getByRole("menuitem", { name: t.export, exact: true }).click();
  return page.getByRole("dialog");
}

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`a script exported plain and encrypted, the files read back (${language})`, async ({ core, openWindow }, testInfo) => {
    const script = await seed(core, "Backup", null, 'open(r"\\\\srv\\share\\log.txt")');
    await core.call("save_input_fields", {
      scriptId: script.id,
      fields: [
        {
          script_id: script.id,
          name: "source",
          label: "Source",
          field_type: "text",
          required: false,
          sort_order: 0,
          timing: "preset",
          multiple: false,
          integer_only: false,
          default_value: "\\\\srv\\share\\in.csv",
        },
      ],
    });
    const page = await openLibrary(core, openWindow, language);
    let dialog = await exportFromMenu(page, "Backup", t);
    await expect(dialog.getByRole("heading")).toHaveText(t.exportTitle);
    // The warning box, its fields line only while default values are included.
    await expect(dialog.getByText(t.network)).toBeVisible();
    await expect(dialog.getByText(`- ${t.inCode}`)).toBeVisible();
    await expect(dialog.getByText(`- ${t.inFields}`)).toBeVisible();
    await dialog.getByLabel(t.includeDefaults).uncheck();
    await expect(dialog.getByText(`- ${t.inFields}`)).toHaveCount(0);
    await dialog.getByLabel(t.includeDefaults).check();

    const plain = path.join(core.home, "backup.dovex");
    await answerDialog(core, [plain]);
    await dialog.getByRole("button", { name: t.export, exact: true }).click();
    await expect(dialog).toHaveCount(0);
    await expect
      .poll(() => (existsSync(plain) ? readFileSync(plain, "utf8").length : 0), { timeout: 60_000 })
      .toBeGreaterThan(0);
    const plainText = readFileSync(plain, "utf8");
    expect(plainText.endsWith("\n")).toBe(false);
    expect(JSON.parse(plainText)).toMatchObject({ format: "dovex-script", script: { name: "Backup" } });

    // Fresh at each opening; encryption needs four characters.
    dialog = await exportFromMenu(page, "Backup", t);
    await expect(dialog.getByLabel(t.encrypt)).not.toBeChecked();
    await dialog.getByLabel(t.encrypt).check();
    const exportButton = dialog.getByRole("button", { name: t.export, exact: true });
    await expect(exportButton).toBeDisabled();
    const password = dialog.getByPlaceholder(t.placeholder);
    await expect(password).toHaveAttribute("type", "password");
    await expect(password).toHaveAttribute("autocomplete", "off");
    await password.fill("se7");
    await expect(dialog.getByText(t.tooShort)).toBeVisible();
    await expect(exportButton).toBeDisabled();
    await page.screenshot({ path: testInfo.outputPath(`export-dialog-${language}.png`) });
    await password.fill("se7en");
    await expect(dialog.getByText(t.tooShort)).toHaveCount(0);
    // Not confirmed yet.
    await expect(exportButton).toBeDisabled();
    await dialog.getByPlaceholder(t.confirm).fill("se7en");
    const encrypted = path.join(core.home, "backup-locked.dovex");
    await answerDialog(core, [encrypted]);
    await exportButton.click();
    await expect.poll(async () => (await dialogs(core)).length).toBe(2);
    await expect.poll(() => { try { return readFileSync(encrypted, "utf8").length; } catch { return 0; } }).toBeGreaterThan(0);
    const locked = readFileSync(encrypted, "utf8");
    expect(locked.endsWith("\n")).toBe(false);
    expect(JSON.parse(locked).format).toBe("dovex-script-encrypted");
    expect(await core.call("check_import", { path: encrypted, password: "se7en" })).toMatchObject({ kind: "single", importName: "Backup" });
    expect(await dialogs(core)).toEqual([
      // Titled for what they are for, in the chosen language.
      expect.objectContaining({ save: true, title: t.export, suggested_name: "Backup.dovex", filters: [{ name: "Dovex Script", extensions: ["dovex"] }] }),
      expect.objectContaining({ save: true, title: t.export, suggested_name: "Backup.dovex" }),
    ]);
  });

  test(`a failed export and an empty category show the failure dialog (${language})`, async ({ core, openWindow }) => {
    await seed(core, "in/out", "Reports");
    const page = await openLibrary(core, openWindow, language);
    // A folder that does not exist: the command fails, and the user is told.
    const nowhere = path.join(core.home, "missing", "x.dovex");
    const expected = await core.request("export_script", { id: (await listScripts(core))[0]?.id, path: nowhere, includeDefaults: true });
    expect(expected.ok).toBe(false);
    await answerDialog(core, [nowhere]);
    const dialog = await exportFromMenu(page, "in/out", t);
    await dialog.getByRole("button", { name: t.export, exact: true }).click();
    const failure = page.getByRole("dialog");
    await expect(failure.getByRole("heading")).toHaveText(t.exportFailed);
    await expect(failure).toContainText(expected.error ?? "");
    await failure.getByRole("button", { name: "OK" }).click();
    await expect(page.getByRole("dialog")).toHaveCount(0);
    expect((await dialogs(core))[0]).toMatchObject({ suggested_name: "in_out.dovex" });

    // A category that only the sidebar knows has no scripts to export.
    const sidebar = page.getByRole("complementary");
    await sidebar.getByRole("button", { name: /^Reports/ }).click({ button: "right" });
    await page.getByRole("menuitem", { name: t.exportCategory }).click();
    const categoryDialog = page.getByRole("dialog");
    await expect(categoryDialog.getByRole("heading")).toHaveText(t.categoryTitle("Reports"));
    await expect(categoryDialog.getByText(t.network)).toHaveCount(0);
    // The scripts leave the category behind the page's back.
    await core.call("unset_category", { name: "Reports" });
    const bundle = path.join(core.home, "reports.dovex");
    await answerDialog(core, [bundle]);
    await categoryDialog.getByRole("button", { name: t.export, exact: true }).click();
    await expect(page.getByRole("dialog")).toContainText("No scripts in category");
    await expect(page.getByRole("dialog").getByRole("heading")).toHaveText(t.exportFailed);
    expect((await dialogs(core))[1]).toMatchObject({
      suggested_name: "Reports_pack.dovex",
      filters: [{ name: "Dovex Script Bundle", extensions: ["dovex"] }],
    });
  });

  test(`imports: new, update, create new, a cancelled dialog, a malformed file (${language})`, async ({ core, openWindow }, testInfo) => {
    const original = await seed(core, "Original");
    const file = path.join(core.home, "original.dovex");
    await core.call("export_script", { id: original.id, path: file, includeDefaults: true });
    const page = await openLibrary(core, openWindow, language);
    const importButton = page.getByRole("button", { name: t.import, exact: true });

    // A cancelled file dialog calls nothing.
    await answerDialog(core, null);
    await importButton.click();
    await expect.poll(async () => (await dialogs(core)).length).toBe(1);
    expect((await dialogs(core))[0]).toMatchObject({ save: false, title: t.import, multiple: false, filters: [{ name: "Dovex Script", extensions: ["dovex"] }] });
    await expect(page.getByRole("dialog")).toHaveCount(0);

    // The origin exists: update keeps one record, create new adds one.
    await answerDialog(core, [file]);
    await importButton.click();
    const choice = page.getByRole("dialog");
    await expect(choice).toContainText(t.exists("Original"));
    await page.screenshot({ path: testInfo.outputPath(`import-choice-${language}.png`) });
    await choice.getByRole("button", { name: t.update, exact: true }).click();
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect.poll(async () => (await listScripts(core)).length).toBe(1);

    await answerDialog(core, [file]);
    await importButton.click();
    await page.getByRole("dialog").getByRole("button", { name: t.createNew }).click();
    await expect(row(page, "Original")).toHaveCount(2);
    expect((await listScripts(core)).length).toBe(2);

    // A script the library lacks is imported at once and appended.
    const other = path.join(core.home, "other.dovex");
    writeFileSync(other, readFileSync(file, "utf8").replace(/"origin_id": "[^"]*"/, '"origin_id": "fresh-origin"').replace(/"name": "Original"/, '"name": "Fresh"'));
    await answerDialog(core, [other]);
    await importButton.click();
    await expect(row(page, "Fresh")).toHaveCount(1);
    await expect(page.getByRole("dialog")).toHaveCount(0);

    // A malformed file: the core's error, unchanged.
    const bad = path.join(core.home, "bad.dovex");
    writeFileSync(bad, "not an export");
    const expected = await core.request("check_import", { path: bad });
    await answerDialog(core, [bad]);
    await importButton.click();
    const failure = page.getByRole("dialog");
    await expect(failure.getByRole("heading")).toHaveText(t.failed);
    await expect(failure.getByText(expected.error ?? "-", { exact: true })).toBeVisible();
  });

  test(`an encrypted bundle: wrong then right password, its category joins the sidebar (${language})`, async ({ core, openWindow }, testInfo) => {
    await seed(core, "Alpha", "Tools");
    await seed(core, "Beta", "Tools");
    const file = path.join(core.home, "tools.dovex");
    await core.call("export_category_encrypted", { category: "Tools", path: file, includeDefaults: true, password: "open sesame" });
    // The library forgets them, so they come back as new.
    for (const script of await listScripts(core)) await core.call("delete_script", { id: script.id });
    const page = await openLibrary(core, openWindow, language);

    await answerDialog(core, [file]);
    await page.getByRole("button", { name: t.import, exact: true }).click();
    const prompt = page.getByRole("dialog");
    const input = prompt.getByPlaceholder(t.placeholder);
    await expect(input).toBeFocused();
    await input.fill("wrong");
    await input.press("Enter");
    await expect(prompt.getByText(t.wrong)).toBeVisible();
    await expect(input).toHaveValue("wrong");
    await page.screenshot({ path: testInfo.outputPath(`import-password-${language}.png`) });
    await input.fill("open sesame");
    await expect(prompt.getByText(t.wrong)).toHaveCount(0);
    await prompt.getByRole("button", { name: t.decrypt }).click();

    const bundle = page.getByRole("dialog");
    await expect(bundle.getByRole("heading")).toHaveText(t.bundleTitle);
    await expect(bundle.getByText(t.summary(2, 0))).toBeVisible();
    await bundle.getByText("Alpha", { exact: true }).click();
    await expect(bundle.getByText(t.summary(1, 0))).toBeVisible();
    await bundle.getByText("Beta", { exact: true }).click();
    await expect(bundle.getByRole("button", { name: t.importSelected(0) })).toBeDisabled();
    await bundle.getByText("Alpha", { exact: true }).click();
    await bundle.getByText("Beta", { exact: true }).click();
    await bundle.getByRole("textbox").fill("  Toolbox ");
    await page.screenshot({ path: testInfo.outputPath(`import-bundle-${language}.png`) });
    await bundle.getByRole("button", { name: t.importSelected(2) }).click();
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect(page.getByRole("complementary").getByRole("button", { name: /^Toolbox/ })).toBeVisible();
    await expect(row(page, "Alpha")).toHaveCount(1);
    expect((await listScripts(core)).map((s) => [s.name, s.group_name]).sort()).toEqual([["Alpha", "Toolbox"], ["Beta", "Toolbox"]]);
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem("dovex-sidebar-custom-categories") ?? "[]"))).toContain("Toolbox");
  });
}
