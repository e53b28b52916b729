// The script page against the real core: the editor's Python help from the
// shipped Jedi, the run flow, the fields and their block, the recorder.
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { BrowserContext, Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { HeadlessCore, repoRoot } from "./headless-core";
import { scriptWithFields, type FieldSeed } from "./seed";

interface Script {
  id: string;
  code: string;
}

const texts = {
  en: {
    execute: "Execute",
    cancel: "Cancel",
    modal: "Runtime Input",
    syntax: "[Syntax Error] Line 4:",
    pathsNotFound: "Paths not found: folder",
    labelPlaceholder: "Field name",
    importTitle: "Field definitions proposed by the LLM detected",
    importButton: "Import field definitions",
    runtime: "text (Runtime)",
    record: "Record",
    apply: "Apply",
    recorderApply: "Apply",
    browser: "Browser",
  },
  ja: {
    execute: "実行",
    cancel: "キャンセル",
    modal: "実行時入力",
    syntax: "[構文エラー] 4行目:",
    pathsNotFound: "パスが存在しません: folder",
    labelPlaceholder: "変数名",
    importTitle: "LLM が提案するフィールド定義を検出しました",
    importButton: "フィールド定義を取り込む",
    runtime: "text (実行時)",
    record: "録画",
    apply: "適用",
    recorderApply: "反映",
    browser: "使用ブラウザ",
  },
} as const;

const makeScript = (core: HeadlessCore, code: string, fields: FieldSeed[] = [], scriptType: string | null = null) =>
  scriptWithFields<Script>(core, "Page script", code, fields, { timing: "preset", scriptType });

/** Every address the pages ask for; none may leave this machine. */
function recordRequests(context: BrowserContext): string[] {
  const urls: string[] = [];
  context.on("request", (request) => urls.push(request.url()));
  return urls;
}

function expectOnlyLocal(urls: string[]) {
  const foreign = urls.filter((url) => !/^(http:\/\/127\.0\.0\.1:\d+\/|data:|blob:)/.test(url));
  expect(foreign).toEqual([]);
}

async function openScript(openWindow: (url: string) => Promise<Page>, core: HeadlessCore, id: string, language: string) {
  await core.call("set_setting", { key: "language", value: language });
  const page = await openWindow(`/script/${id}`);
  await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
  return page;
}

/** Types at the end of the code. */
async function typeAtEnd(page: Page, text: string) {
  await page.locator(".monaco-editor .view-lines").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

const storedCode = async (core: HeadlessCore, id: string) => (await core.call<Script>("get_script", { id })).code;

const suggestions = (page: Page) => page.locator(".suggest-widget .monaco-list-row");

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`the editor completes from Jedi and from the fields, nothing leaves the machine (${language})`, async ({
    core,
    openWindow,
    context,
  }, testInfo) => {
    // The update check is the one request meant for the network; it is off here.
    await core.call("set_setting", { key: "check_updates", value: "false" });
    const urls = recordRequests(context);
    const script = await makeScript(core, "import json\n", [
      { name: "data_dir", field_type: "directory", timing: "runtime" },
      { name: "date", field_type: "text", timing: "runtime" },
      { name: "count", field_type: "number", default_value: "3" },
    ]);
    const page = await openScript(openWindow, core, script.id, language);

    // One completion is asked at a time: the words typed before the dot may
    // still be with the server, so the dot comes once they are answered.
    // The page starts the server once its editor has loaded, which may be a
    // moment after the page shows.
    await expect(async () => {
      await core.call("get_completions", { code: "import json\njson.", line: 2, column: 5 });
    }).toPass({ timeout: 60_000 });
    const asked = () => core.answered.filter((cmd) => cmd === "get_completions").length + core.pending("get_completions");
    const askedBefore = asked();
    await typeAtEnd(page, "json");
    await expect.poll(asked, { timeout: 60_000 }).toBeGreaterThan(askedBefore);
    await expect.poll(() => core.pending("get_completions"), { timeout: 60_000 }).toBe(0);
    // The answer went to the page before this later call into it.
    await page.evaluate(() => undefined);
    await page.keyboard.type(".");
    await expect(suggestions(page).filter({ hasText: "dumps" }).first()).toBeVisible({ timeout: 60_000 });
    await page.keyboard.press("Escape");

    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("x = inputs['da");
    await expect(suggestions(page)).toHaveCount(2);
    await expect(suggestions(page).filter({ hasText: "data_dir" })).toHaveCount(1);
    await expect(page.locator(".suggest-widget")).toContainText(t.runtime);
    await page.screenshot({ path: testInfo.outputPath(`standard-page-${language}.png`) });
    // Whether the editor closed the quote and bracket itself depends on how
    // fast the keys came; the name is completed at the cursor either way.
    await page.keyboard.press("Enter");
    await expect.poll(() => storedCode(core, script.id), { timeout: 60_000 }).toContain("x = inputs['data_dir");
    expectOnlyLocal(urls);
    expect(urls.some((url) => url.includes("worker"))).toBe(true);
  });

  test(`a syntax error shows in the console and runs nothing; runtime fields open the form (${language})`, async ({
    core,
    openWindow,
  }) => {
    const script = await makeScript(core, "import sys\n\nx = 1\nif x = 2:\n    pass\n");
    const page = await openScript(openWindow, core, script.id, language);
    await page.getByRole("button", { name: t.execute, exact: true }).click();
    const output = page.getByTestId("console-output");
    await expect(output).toContainText(t.syntax);
    expect(core.events.filter((event) => event.event === "execution-done")).toEqual([]);

    const asking = await makeScript(core, 'print("ran")', [{ name: "who", field_type: "text", timing: "runtime" }]);
    await page.goto(`/script/${asking.id}`);
    await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
    await page.keyboard.press("Control+Enter");
    const form = page.getByRole("dialog", { name: t.modal });
    await expect(form).toBeVisible();
    await form.getByRole("button", { name: t.cancel }).click();
    await expect(form).toHaveCount(0);
    expect(core.events.filter((event) => event.event === "execution-stdout")).toEqual([]);
  });

  test(`a missing folder disables Execute; a rename rewrites the code (${language})`, async ({ core, openWindow }) => {
    const script = await makeScript(core, 'print(inputs["folder"])\nprint(inputs["name"])', [
      { name: "folder", field_type: "directory", default_value: path.join(core.home, "nowhere") },
      { name: "name", field_type: "text", default_value: "x" },
    ]);
    const page = await openScript(openWindow, core, script.id, language);
    await expect(page.getByText(t.pathsNotFound)).toBeVisible();
    await expect(page.getByRole("button", { name: t.execute, exact: true })).toBeDisabled();

    const label = page.getByPlaceholder(t.labelPlaceholder).nth(1);
    await label.fill("person");
    await label.press("Tab");
    await expect.poll(() => storedCode(core, script.id), { timeout: 60_000 }).toBe(
      'print(inputs["folder"])\nprint(inputs["person"])',
    );
  });

  test(`a fields block in the code opens its dialog once (${language})`, async ({ core, openWindow }, testInfo) => {
    const script = await makeScript(core, "print(1)\n");
    const page = await openScript(openWindow, core, script.id, language);
    const dialog = page.getByRole("dialog").filter({ hasText: t.importTitle });
    // Pasted in one piece, as a block from an assistant arrives.
    await page.locator(".monaco-editor .view-lines").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.insertText(
      '# === dovex:fields ===\n# {"fields": [{"name": "city", "field_type": "text", "timing": "runtime"}]}\n# === /dovex:fields ===\n',
    );
    await expect(dialog).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`import-dialog-${language}.png`) });
    await dialog.getByRole("button", { name: t.cancel }).click();
    await expect(dialog).toHaveCount(0);
    await expect(page.getByRole("button", { name: t.importButton })).toBeVisible();
    await typeAtEnd(page, "print(2)\n");
    // The block is looked at when typing has paused for a while, and the code
    // is saved after a longer pause (BLOCK_CHECK_DELAY_MS < AUTO_SAVE_DELAY_MS):
    // once the typed code is stored, the look has been taken.
    await expect.poll(() => storedCode(core, script.id), { timeout: 60_000 }).toContain("print(2)");
    await expect(dialog).toHaveCount(0);

    await page.getByRole("button", { name: t.importButton }).click();
    await dialog.getByRole("button", { name: t.apply }).click();
    await expect(dialog).toHaveCount(0);
    await expect
      .poll(async () => (await core.call<Array<{ name: string }>>("list_input_fields", { scriptId: script.id })).map((f) => f.name))
      .toEqual(["city"]);
  });
}

// A recorder that writes fixed code, in a copy of the program's resources,
// and a browser for it to be given.
const recorded = 'def run(playwright):\n    page.goto("http://127.0.0.1/")\n    page.get_by_role("button", name="Go").click()\n';

const recorderTest = test.extend<{ fakeResources: string }>({
  fakeResources: async ({}, use) => {
    const folder = mkdtempSync(path.join(tmpdir(), "dovex-e2e-res-"));
    mkdirSync(path.join(folder, "resources", "recorder"), { recursive: true });
    symlinkSync(path.join(repoRoot, "build", "resources", "python"), path.join(folder, "resources", "python"));
    const recorder = path.join(folder, "resources", "recorder", "dovex-record");
    writeFileSync(recorder, `#!/bin/sh\ncat > "$1" <<'EOF'\n${recorded}EOF\n`);
    chmodSync(recorder, 0o755);
    const chrome = path.join(folder, "machine", "opt", "google", "chrome", "chrome");
    mkdirSync(path.dirname(chrome), { recursive: true });
    writeFileSync(chrome, "");
    await use(folder);
    rmSync(folder, { recursive: true, force: true });
  },
  core: async ({ fakeResources }, use) => {
    const core = new HeadlessCore({
      DOVEX_RESOURCE_DIR: fakeResources,
      DOVEX_BROWSER_ROOT: path.join(fakeResources, "machine"),
    });
    await use(core);
    await core.stop();
  },
});

for (const language of ["en", "ja"] as const) {
  const t = texts[language];
  recorderTest(`a browser script's page applies the recorder's code (${language})`, async ({ core, openWindow }, testInfo) => {
    const script = await makeScript(core, "", [], "browser");
    const page = await openScript(openWindow, core, script.id, language);
    await expect(page.getByText(t.browser, { exact: true })).toBeVisible();
    await page.getByRole("textbox", { name: "https://example.com" }).fill("127.0.0.1:9/");
    await page.getByRole("button", { name: t.record }).click();
    await page.getByRole("button", { name: t.recorderApply, exact: true }).click();
    await expect.poll(() => storedCode(core, script.id), { timeout: 60_000 }).toBe(recorded);
    await expect(page.locator(".monaco-editor .view-lines")).toContainText("get_by_role");
    await page.screenshot({ path: testInfo.outputPath(`browser-page-${language}.png`) });
  });
}
