// Every page and dialog reads in every theme, in the narrowest window the
// program allows and in both languages. Each place is opened once and its
// texts and icons are held to the rules of expectThemed (contrast.ts) in each
// of the ten themes. Where the program's own description sets a colour or a
// fading for one place (the accent of a status word, a switched-off card at
// 70 %), that holds even where it reads below the figures; each such place is
// named where it is checked, with its reason.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import enLegal from "../i18n/en/legal";
import enUi from "../i18n/en/ui";
import jaLegal from "../i18n/ja/legal";
import jaUi from "../i18n/ja/ui";
import { THEMES } from "../shell/themes";
import { expectThemed, poorTexts, type Prescribed } from "./contrast";
import { expect, test } from "./fixtures";
import { databaseOf, makeSchedule, pendingPrompt, type HeadlessCore } from "./headless-core";
import { EVERY_TYPE, scriptWithFields } from "./seed";

// Many places, Monaco and real runs take their time on a busy machine.
test.describe.configure({ timeout: 300_000 });

const NARROWEST = { width: 900, height: 600 };
const THEME_IDS = THEMES.map((theme) => theme.id);
const SHOTS = process.env.DOVEX_E2E_SHOTS;

const texts = { en: { ...enUi, ...enLegal }, ja: { ...jaUi, ...jaLegal } } as const;

async function openAt(core: HeadlessCore, openWindow: (path: string, label?: string) => Promise<Page>, where: string, language: string, label?: string) {
  await core.call("set_setting", { key: "language", value: language });
  await core.call("set_setting", { key: "theme", value: "snow" });
  // The update check's notice is not under test here.
  await core.call("set_setting", { key: "check_updates", value: "false" });
  const page = await openWindow(where, label);
  await page.setViewportSize(NARROWEST);
  await expect(page.locator("html")).toHaveAttribute("data-theme", "snow");
  return page;
}

const row = (page: Page, name: string) =>
  page.getByRole("table").getByRole("row").filter({ has: page.getByText(name, { exact: true }) });

const running = (core: HeadlessCore) => core.call<string[]>("get_running_scripts");

// The file dialog's next answer.
const answerDialog = (core: HeadlessCore, paths: string[] | null) => core.call("headless:dialog", { paths });

const sql = (core: HeadlessCore, statement: string) => execFileSync("sqlite3", [databaseOf(core), statement]);

// Prints a line, then waits far longer than any test: only a stop ends it.
const LONG_RUN = "import time\nprint('first step done', flush=True)\ntime.sleep(600)\n";

/** What the main window shows while the script of that name runs. */
const whileRunning = (script: string): Prescribed[] => [
  { labels: [script], variables: ["accent-blue"], why: "a running run's tab spins in the blue accent" },
  {
    labels: ["Dovex Vibing..."],
    variables: ["foreground-subtle"],
    why: "the running snake's caption is the faint colour, pulsing, at 70 % opacity",
  },
];

// What a run of the script page leaves in its watched folder: one file added,
// one changed and one deleted.
const FOLDER_RUN = [
  "import sys, json, os",
  'with open(sys.argv[1], encoding="utf-8") as f:',
  '    folder = json.load(f)["folder"]',
  'open(os.path.join(folder, "summary.csv"), "w").write("a,b\\n1,2\\n")',
  'open(os.path.join(folder, "sales.xlsx"), "a").write("more rows")',
  'os.remove(os.path.join(folder, "old.log"))',
  'print("report written to", folder)',
  'print("one sheet had no rows", file=sys.stderr)',
].join("\n");

// Field definitions proposed in the code: one new, one changing a field, one that cannot be read.
const FIELDS_BLOCK = [
  "# === dovex:fields ===",
  '# {"fields": [',
  '#   {"name": "region", "label": "Region", "field_type": "select", "options": ["North", "South"], "timing": "runtime"},',
  '#   {"name": "number", "label": "Rows", "field_type": "number", "integer_only": true, "timing": "runtime"},',
  '#   {"name": "broken", "field_type": "no such type"}',
  "# ]}",
  "# === /dovex:fields ===",
].join("\n");

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`the library page and its dialogs read in every theme (${language})`, async ({ core, openWindow }) => {
    const report = await core.call<{ id: string }>("create_script", {
      req: { name: "Monthly report", description: "Sales by region", code: 'print("report done")  # the figures come from \\\\srv\\share\\sales.csv', group_name: "Reports", script_type: null },
    });
    await core.call("create_script", { req: { name: "Fails", description: "", code: 'import sys\nprint("oops", file=sys.stderr)\nsys.exit(1)', group_name: "Reports", script_type: null } });
    await core.call("create_script", { req: { name: "Slow job", description: "", code: LONG_RUN, group_name: null, script_type: null } });
    await scriptWithFields(core, "Asks first", 'print(inputs["text"])', EVERY_TYPE);
    await scriptWithFields(core, "Needs a value", 'print(inputs["name"])', [{ name: "name", label: "Name", field_type: "text" }], { timing: "preset" });
    await makeSchedule(core, report, "Every morning");
    await core.call("toggle_favorite", { id: report.id });
    const page = await openAt(core, openWindow, "/", language);
    const strip = page.getByTestId("jobs-strip");

    // The list after a run that succeeded and one that failed.
    await row(page, "Monthly report").getByRole("button", { name: t.common.execute }).click();
    await expect(strip).toContainText("report done");
    await row(page, "Fails").getByRole("button", { name: t.common.execute }).click();
    await expect(strip).toContainText("oops");
    await expect.poll(() => running(core)).toEqual([]);
    await page.mouse.move(2, 2);
    const star: Prescribed = { labels: [t.sidebar.favorites], variables: ["accent-yellow"], why: "a favourite's star is filled in the yellow accent" };
    await expectThemed(page.locator("body"), "library, list", [star]);
    await page.getByRole("button", { name: t.script.gridView }).click();
    await expectThemed(page.locator("body"), "library, grid", [star]);
    await page.getByRole("button", { name: t.script.listView }).click();

    // The consult prompt's privacy question.
    await strip.getByRole("button", { name: t.console.consult }).click();
    await expectThemed(page.getByRole("dialog"), "consult privacy question");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);

    // The runtime-input form of every type of field, its values in place.
    await row(page, "Asks first").getByRole("button", { name: t.common.execute }).click();
    const form = page.getByRole("dialog", { name: t.runtime.modalTitle });
    await form.getByLabel("text").fill("Tokyo office");
    await expectThemed(form, "runtime-input form");
    await form.getByRole("button", { name: t.common.cancel }).click();
    await expect(form).toHaveCount(0);

    // Stored values that cannot run.
    await row(page, "Needs a value").getByRole("button", { name: t.common.execute }).click();
    await expectThemed(page.getByRole("dialog"), "cannot execute");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();

    // A script's deletion, with the schedule that goes with it.
    await row(page, "Monthly report").click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: t.common.delete }).click();
    await expectThemed(page.getByRole("dialog"), "delete script");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();

    // A category's deletion.
    await page.getByRole("complementary").getByRole("button", { name: /^Reports/ }).click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: t.sidebar.categoryMenu.delete }).click();
    await expectThemed(page.getByRole("dialog"), "delete category");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();

    // The export dialog: a network path's warning, encryption with a password too short.
    await row(page, "Monthly report").click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: t.script.export, exact: true }).click();
    const exportDialog = page.getByRole("dialog");
    await exportDialog.getByLabel(t.encryption.encryptExport).check();
    await exportDialog.getByPlaceholder(t.encryption.encryptPasswordPlaceholder).fill("se7");
    await expectThemed(exportDialog, "export", [
      { variables: ["accent-yellow"], why: "the network paths' warning has its triangle in the yellow accent" },
    ]);
    await exportDialog.getByRole("button", { name: t.common.cancel }).click();

    // A schedule from the script's menu.
    await row(page, "Monthly report").click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: t.schedule.setSchedule }).click();
    await expectThemed(page.getByRole("dialog"), "schedule editor");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();

    // Imports: the update question, the password, the bundle and the failure.
    const single = path.join(core.home, "report.dovex");
    await core.call("export_script", { id: report.id, path: single, includeDefaults: true });
    await answerDialog(core, [single]);
    await page.getByRole("button", { name: t.script.import, exact: true }).click();
    await expectThemed(page.getByRole("dialog"), "import: update or new");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();
    const locked = path.join(core.home, "reports.dovex");
    await core.call("export_category_encrypted", { category: "Reports", path: locked, includeDefaults: true, password: "open sesame" });
    await answerDialog(core, [locked]);
    await page.getByRole("button", { name: t.script.import, exact: true }).click();
    const prompt = page.getByRole("dialog");
    await prompt.getByPlaceholder(t.encryption.encryptPasswordPlaceholder).fill("wrong");
    await prompt.getByPlaceholder(t.encryption.encryptPasswordPlaceholder).press("Enter");
    await expect(prompt.getByText(t.script.importWrongPassword)).toBeVisible();
    await expectThemed(prompt, "import: password");
    await prompt.getByPlaceholder(t.encryption.encryptPasswordPlaceholder).fill("open sesame");
    await prompt.getByRole("button", { name: t.script.importDecrypt }).click();
    const bundle = page.getByRole("dialog").filter({ hasText: t.script.bundleImportTitle });
    await expect(bundle.getByText("Fails", { exact: true })).toBeVisible();
    await expectThemed(bundle, "import: bundle");
    await bundle.getByRole("button", { name: t.common.cancel }).click();
    const bad = path.join(core.home, "bad.dovex");
    writeFileSync(bad, "not an export");
    await answerDialog(core, [bad]);
    await page.getByRole("button", { name: t.script.import, exact: true }).click();
    await expect(page.getByRole("dialog").getByRole("heading")).toHaveText(t.script.importFailed);
    await expectThemed(page.getByRole("dialog"), "import failed");
    await page.getByRole("dialog").getByRole("button").last().click();
    await expect(page.getByRole("dialog")).toHaveCount(0);

    // A running run: its tab's close question, then quitting's.
    await row(page, "Slow job").getByRole("button", { name: t.common.execute }).click();
    await expect(strip).toContainText("first step done");
    const tab = strip.getByRole("tab", { name: /Slow job/ });
    await tab.hover();
    await tab.getByRole("button", { name: t.common.close }).click();
    await expectThemed(page.getByRole("dialog"), "stop and close");
    await page.keyboard.press("Escape");
    await core.call("headless:tray", { shown: false });
    await page.getByRole("banner").getByRole("button", { name: "Close", exact: true }).click();
    await expectThemed(page.getByRole("dialog"), "quit while running");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();
    await page.mouse.move(2, 2);
    await expectThemed(page.locator("body"), "library while a run goes on", [
      star,
      { labels: [t.common.stop], variables: ["brand"], why: "a running script's run button spins in the brand colour" },
      ...whileRunning("Slow job"),
    ]);
    await row(page, "Slow job").getByRole("button", { name: t.common.stop }).click();
    await expect.poll(() => running(core)).toEqual([]);

    // The about view, the licences and a legal document.
    await page.getByRole("button", { name: "About" }).click();
    const about = page.getByRole("dialog");
    await expect(about.getByRole("button", { name: t.about.terms })).toBeVisible();
    await expectThemed(about, "about", [
      { labels: ["lucide-file-code"], variables: ["brand"], why: "the about view's heading icon is the brand colour" },
    ]);
    await about.getByRole("button", { name: t.about.licenses }).click();
    await about.getByRole("button", { name: /^react 19/ }).click();
    await expect(about.getByText(/Permission is hereby granted/).first()).toBeVisible();
    await expectThemed(about, "licences");
    await about.getByRole("button", { name: t.about.back }).click();
    await about.getByRole("button", { name: t.about.terms }).click();
    await expect(about.getByText(/^1\. /).first()).toBeVisible();
    await expectThemed(about, "terms", [
      { labels: [t.about.referenceNote], variables: ["accent-red"], why: "a translated document's note is in the red accent" },
    ]);
  });

  test(`the sets and schedules views and their dialogs read in every theme (${language})`, async ({ core, openWindow }, testInfo) => {
    const fetch = await core.call<{ id: string }>("create_script", { req: { name: "Fetch", description: "", code: 'print("fetched")', group_name: "Reports", script_type: null } });
    const asks = await scriptWithFields(core, "Publish", 'print(inputs["target"])', [{ name: "target", label: "Target", field_type: "text" }]);
    await core.call("create_batch", { req: { name: "Nightly", mode: "sequential", group_name: "Reports", script_ids: [fetch.id, asks.id] } });
    await core.call("create_batch", { req: { name: "Empty set", mode: "parallel", group_name: null, script_ids: [] } });
    const slow = await core.call<{ id: string }>("create_script", { req: { name: "Slow job", description: "", code: LONG_RUN, group_name: null, script_type: null } });
    // A schedule in every state its row shows: switched off after a run that
    // succeeded, failed, never run, running, and a firing waiting for input.
    const good = await makeSchedule(core, fetch, "Every morning");
    const bad = await makeSchedule(core, asks, "Every evening");
    await makeSchedule(core, fetch, "Not run yet", { enabled: true });
    const runs = await makeSchedule(core, slow, "Runs long", { enabled: true });
    const waits = await makeSchedule(core, asks, "Asks at noon", { enabled: true, runtime_prompt_mode: "queue" });
    const now = new Date().toISOString();
    sql(core, `UPDATE schedules SET last_run_at = '${now}', last_status = 'success', run_count = 3 WHERE id = '${good}';`);
    sql(core, `UPDATE schedules SET last_run_at = '${now}', last_status = 'error', run_count = 1, enabled = 1 WHERE id = '${bad}';`);
    sql(core, `UPDATE schedules SET last_run_at = '${now}', last_status = 'success', run_count = 1 WHERE id = '${waits}';`);
    const page = await openAt(core, openWindow, "/", language);
    const sidebar = page.getByRole("complementary");

    await sidebar.getByRole("button", { name: t.sidebar.batch }).click();
    await expect(page.getByTestId("batch-row")).toHaveCount(2);
    await page.mouse.move(2, 2);
    await expectThemed(page.locator("body"), "sets", [
      { labels: [t.common.execute], fade: 0.3, why: "the run button of a set without scripts is faded to 30 %" },
      { labels: ["lucide-circle-minus"], fade: 0.4, why: "a set that has not run shows a minus in a circle at 40 % opacity" },
    ]);
    // A set's run asks for its runtime fields.
    await page.getByTestId("batch-row").filter({ hasText: "Nightly" }).getByRole("button", { name: t.common.execute }).click();
    await expectThemed(page.getByRole("dialog"), "a set's runtime inputs");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();
    await page.getByTestId("batch-row").filter({ hasText: "Nightly" }).dblclick();
    await expectThemed(page.getByRole("dialog"), "set editor");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();
    await page.getByTestId("batch-row").filter({ hasText: "Nightly" }).hover();
    await page.getByTestId("batch-row").filter({ hasText: "Nightly" }).getByRole("button", { name: t.common.delete }).click();
    await expectThemed(page.getByRole("dialog"), "delete set");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();

    await core.call("run_schedule_now", { id: runs });
    await core.call("run_schedule_now", { id: waits });
    await expect.poll(() => running(core)).toEqual([slow.id]);
    await sidebar.getByRole("button", { name: new RegExp(t.sidebar.schedule) }).click();
    const scheduleRow = (name: string) => page.getByTestId("schedule-row").filter({ hasText: name });
    const waitingLine = scheduleRow("Asks at noon").getByTestId("schedule-waiting");
    const runningStatus = scheduleRow("Runs long").getByText(t.schedule.statusRunning, { exact: true });
    await expect(waitingLine).toBeVisible();
    await expect(runningStatus).toBeVisible();
    await page.mouse.move(2, 2);
    await expectThemed(page.locator("body"), "schedules", [
      {
        labels: [t.schedule.statusSuccess, t.schedule.statusFailure, t.schedule.enabled],
        variables: ["accent-green", "accent-red"],
        why: "a schedule's last status and its switched-on power button are in the green and red accents",
      },
      { fade: 0.7, why: "a switched-off schedule's card is drawn at 70 % opacity" },
      ...whileRunning("Slow job"),
    ]);
    // The states the description gives no colour read as texts must, whatever
    // mark carries their colour.
    for (const [what, text] of [
      ["a firing waiting for input", waitingLine],
      ["a running schedule", runningStatus],
    ] as const) {
      expect.soft(await poorTexts(text, THEME_IDS), `${what}: texts below 4.5:1`).toEqual([]);
    }
    for (const theme of ["kanagawa", "snow"] as const) {
      await page.evaluate((id) => document.documentElement.setAttribute("data-theme", id), theme);
      await page.screenshot({
        path: SHOTS ? `${SHOTS}/schedules-${theme}-${language}.png` : testInfo.outputPath(`schedules-${theme}.png`),
      });
    }
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "snow"));
    await page.getByRole("button", { name: t.common.edit }).first().click();
    const editor = page.getByRole("dialog");
    const runtimeNote: Prescribed = {
      labels: [t.schedule.runtimePromptInfo],
      variables: ["accent-blue"],
      why: "the note on a target's runtime fields is in the blue accent",
    };
    await expectThemed(editor, "schedule editor", [runtimeNote]);
    for (const trigger of [t.schedule.triggerInterval, t.schedule.triggerStartup]) {
      await editor.getByRole("button", { name: trigger, exact: true }).click();
      await expectThemed(editor, `schedule editor, ${trigger}`, [runtimeNote]);
    }
    await editor.getByRole("button", { name: t.common.cancel }).click();
    await page.getByRole("button", { name: t.common.delete }).first().click();
    await expectThemed(page.getByRole("dialog"), "delete schedule");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();
  });

  test(`the script page, its console and its execution logs read in every theme (${language})`, async ({ core, openWindow }, testInfo) => {
    const folder = path.join(core.home, "sales");
    mkdirSync(folder);
    writeFileSync(path.join(folder, "sales.xlsx"), "rows");
    writeFileSync(path.join(folder, "old.log"), "old lines");
    const script = await scriptWithFields(core, "Sales summary", `${FOLDER_RUN}\n${FIELDS_BLOCK}`, [
      { name: "folder", label: "Folder", field_type: "directory", timing: "preset", default_value: folder },
      ...EVERY_TYPE.filter((field) => field.field_type !== "directory").map((field) => ({ ...field, timing: "preset" as const, allow_empty: true })),
    ]);
    // Earlier runs of every status, each with its output.
    const at = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();
    for (const [id, status, minutes] of [["log-error", "error", 30], ["log-cancelled", "cancelled", 20], ["log-timeout", "timeout", 10]] as const) {
      sql(
        core,
        `INSERT INTO execution_logs (id, script_id, started_at, finished_at, status, input_json, stdout, stderr) VALUES ('${id}', '${script.id}', '${at(minutes)}', '${at(minutes - 1)}', '${status}', '{"folder": "x"}', 'partial output', 'Traceback: a line failed');`,
      );
    }
    const page = await openAt(core, openWindow, `/script/${script.id}`, language);
    await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
    const fieldTypes: Prescribed = {
      labels: Object.values(t.fieldType),
      variables: ["accent-blue", "accent-orange", "accent-purple", "accent-green", "accent-teal", "accent-pink", "accent-yellow", "accent-cyan", "accent-red"],
      why: "a field's type is named in the accent of its type",
    };

    // The field definitions the code proposes, shown as the page opens.
    const proposed = page.getByRole("dialog").filter({ hasText: t.fieldsImport.detectedTitle });
    await expect(proposed.getByText(t.fieldsImport.errorsHeading)).toBeVisible();
    await expectThemed(proposed, "field definitions to import", [fieldTypes]);
    await proposed.getByRole("button", { name: t.fieldsImport.cancelButton }).click();
    await expect(proposed).toHaveCount(0);

    // A run that changes the watched folder, its file changes in the console.
    await page.getByTestId("script-page").getByRole("button", { name: t.common.execute, exact: true }).click();
    await expect(page.getByTestId("file-changes")).toContainText("summary.csv", { timeout: 60_000 });
    await expect.poll(() => running(core)).toEqual([]);
    const toggles = page.locator("[data-field-card] button[aria-expanded]");
    for (const toggle of await toggles.all()) await toggle.click();
    await page.mouse.move(2, 2);
    await expectThemed(page.locator("body"), "script page", [fieldTypes]);

    // The execution logs, the newest run open with its output and file changes.
    await page.getByRole("button", { name: t.console.executionLogs }).click();
    const logs = page.getByRole("dialog", { name: t.execution.logsTitle });
    await expect(logs.getByRole("button", { expanded: false })).toHaveCount(4);
    await logs.getByRole("button", { expanded: false }).first().click();
    await expect(logs.getByTestId("file-changes")).toContainText("old.log");
    const statuses: Prescribed = {
      labels: [t.status.success, t.status.timeout, t.status.running],
      variables: ["accent-green", "accent-orange", "accent-blue"],
      why: "a run's status is named in the accent the description sets for it",
    };
    await expectThemed(logs, "execution logs", [statuses]);
    await logs.getByTestId("file-changes").scrollIntoViewIfNeeded();
    for (const theme of ["kanagawa", "snow"] as const) {
      await page.evaluate((id) => document.documentElement.setAttribute("data-theme", id), theme);
      await page.screenshot({
        path: SHOTS ? `${SHOTS}/logs-dialog-${theme}-${language}.png` : testInfo.outputPath(`logs-dialog-${theme}.png`),
      });
    }
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "snow"));
    // An older run that failed, its error shown.
    await logs.getByRole("button", { expanded: false }).last().click();
    await expect(logs.getByText("Traceback: a line failed")).toBeVisible();
    await expectThemed(logs, "execution logs, a failed run", [statuses]);
    await logs.getByRole("button", { name: t.common.close }).click();

    // A field's deletion.
    await page.locator("[data-field-card]").first().getByRole("button", { name: t.common.delete }).click();
    await expectThemed(page.getByRole("dialog"), "delete field");
    await page.getByRole("dialog").getByRole("button", { name: t.common.cancel }).click();

    // A browser script's page with its recorder.
    const browser = await core.call<{ id: string }>("create_script", {
      req: { name: "Fill the form", description: "", code: "print(1)", group_name: null, script_type: "browser" },
    });
    await page.goto(`/script/${browser.id}`);
    await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
    await page.mouse.move(2, 2);
    await expectThemed(page.locator("body"), "browser script page");
  });

  test(`the runner window reads in every theme (${language})`, async ({ core, openWindow }) => {
    const script = await scriptWithFields(core, "Daily entry", 'print(inputs["text"])', EVERY_TYPE);
    await pendingPrompt(core, script, "p1");
    const file = path.join(core.home, "entry.dovexrun");
    writeFileSync(file, JSON.stringify({ format: "dovexrun", version: 1, script_id: script.id }));
    await core.call("headless:hand_over", { args: ["/usr/bin/dovex", file], cwd: core.home });
    const runner = await openAt(core, openWindow, "/runner", language, "runner");
    await runner.setViewportSize({ width: 400, height: 500 });
    await expect(runner.getByTestId("runner-form")).toBeVisible();
    await expectThemed(runner.locator("body"), "runner: a launch's form");
    await runner.getByRole("tab", { name: new RegExp(t.runner.tabPending) }).click();
    await expect(runner.getByTestId("pending-prompt")).toHaveCount(1);
    await expectThemed(runner.locator("body"), "runner: pending prompts");
    await core.request("plugin:window|close", {}, "runner");
    await expectThemed(runner.getByRole("dialog"), "runner: close question");
  });
}

test.describe("before the disclaimer is accepted", () => {
  test.use({ acceptDisclaimer: false });
  for (const language of ["en", "ja"] as const) {
    test(`the disclaimer reads in every theme (${language})`, async ({ core, openWindow }) => {
      const page = await openAt(core, openWindow, "/", language);
      const t = texts[language];
      await expect(page.getByText(t.disclaimerModal.subtitle)).toBeVisible();
      await expectThemed(page.getByRole("dialog"), "disclaimer");
    });
  }
});
