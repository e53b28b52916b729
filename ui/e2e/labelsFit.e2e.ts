// Every label of the library, its settings, sets and schedules, the field
// editor and the runtime-input forms is shown whole, in both languages, in the
// main window's default size and at 200 % (the display scaled twice, the
// window at the least size it allows) and in the runner window's own size.
import path from "node:path";
import { writeFileSync } from "node:fs";
import type { Page } from "@playwright/test";
import { cutTexts } from "./cutTexts";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";
import { EVERY_TYPE, chooseOption, scriptWithFields } from "./seed";

// Each case opens many forms and Monaco: the longest tests of the suite,
// with a limit of their own that holds on a busy machine.
test.describe.configure({ timeout: 300_000 });

const texts = {
  en: {
    library: "All Scripts",
    execCount: "Executions",
    sets: "Set Execution",
    schedules: "Schedule",
    newSchedule: "New Schedule",
    batch: "Batch",
    trigger: "When to run?",
    triggers: ["At specific time", "On app startup", "At intervals"],
    frequencies: ["Daily", "Weekly", "Monthly", "Custom"],
    units: ["Interval (seconds)", "Interval (minutes)", "Interval (hours)"],
    execute: "Execute",
    runtimeForm: "Runtime Input",
  },
  ja: {
    library: "すべてのスクリプト",
    execCount: "実行回数",
    sets: "セット実行",
    schedules: "スケジュール",
    newSchedule: "新規スケジュール",
    batch: "セット",
    trigger: "いつ実行する?",
    triggers: ["時刻を指定", "アプリ起動時", "一定間隔で"],
    frequencies: ["毎日", "毎週", "毎月", "カスタム"],
    units: ["間隔（秒）", "間隔（分）", "間隔（時間）"],
    execute: "実行",
    runtimeForm: "実行時入力",
  },
} as const;

// allColumns: whether the script list is wide enough to show every column.
const sizes = [
  { name: "the default window", viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1, allColumns: true },
  { name: "200 %", viewport: { width: 900, height: 600 }, deviceScaleFactor: 2, allColumns: false },
] as const;

// The cut texts of each place looked at, by place; the test expects none anywhere.
type Findings = Record<string, string[]>;

async function look(findings: Findings, place: string, page: Page, scope = page.locator("body")) {
  const cut = await cutTexts(scope);
  if (cut.length > 0) findings[place] = cut;
}

async function seed(core: HeadlessCore, language: string) {
  await core.call("set_setting", { key: "language", value: language });
  await core.call("set_setting", { key: "check_updates", value: "false" });
  const script = await scriptWithFields(core, "Monthly report", "print(1)", EVERY_TYPE);
  await core.call("create_batch", {
    req: { name: "Nightly", mode: "parallel", group_name: null, script_ids: [script.id] },
  });
  return script;
}

/** A schedule of the script whose firing waits for the script's input: its row has the waiting line. */
async function waitingSchedule(core: HeadlessCore, script: { id: string }) {
  const created = await core.call<{ id: string } | string>("create_schedule", {
    req: {
      name: "Monthly report for the sales team",
      script_id: script.id,
      batch_id: null,
      trigger_type: "cron",
      cron_expr: "0 9 1 * *",
      interval_seconds: null,
      enabled: false,
      run_once_per_day: false,
      catch_up: false,
      startup_delay_sec: null,
      runtime_prompt_mode: "queue",
    },
  });
  await core.call("run_schedule_now", { id: typeof created === "string" ? created : created.id });
}

for (const language of ["en", "ja"] as const) {
  const t = texts[language];
  for (const size of sizes) {
    test.describe(`${size.name} (${language})`, () => {
      test.use({ viewport: size.viewport, deviceScaleFactor: size.deviceScaleFactor });

      test("the library, its settings, sets and schedules show every label whole", async ({ core, openWindow }) => {
        const script = await seed(core, language);
        const page = await openWindow("/");
        await expect(page.getByRole("heading", { name: t.library })).toBeVisible();
        const findings: Findings = {};
        // Sorted by a column: its caption carries the sort's arrow as well.
        if (size.allColumns) await page.getByRole("columnheader").getByRole("button", { name: t.execCount }).click();
        await look(findings, "library", page);

        await page.getByRole("button", { name: "Settings" }).click();
        await look(findings, "settings", page, page.getByTestId("settings-panel"));
        await page.getByRole("button", { name: "Settings" }).click();
        await expect(page.getByTestId("settings-panel")).toHaveCount(0);

        const sidebar = page.getByRole("complementary");
        await sidebar.getByRole("button", { name: t.sets }).click();
        await expect(page.getByTestId("batch-row")).toHaveCount(1);
        await look(findings, "sets", page);

        await waitingSchedule(core, script);
        await sidebar.getByRole("button", { name: t.schedules }).click();
        await expect(page.getByRole("heading", { name: t.schedules })).toBeVisible();
        await expect(page.getByTestId("schedule-waiting")).toHaveCount(1);
        await look(findings, "schedules", page);
        await page.getByRole("button", { name: t.newSchedule }).first().click();
        const dialog = page.getByRole("dialog");
        await chooseOption(dialog.getByRole("combobox").first(), "Monthly report");
        for (const trigger of t.triggers) {
          await dialog.getByRole("button", { name: trigger, exact: true }).click();
          if (trigger === t.triggers[0]) {
            for (const frequency of t.frequencies) {
              await dialog.getByRole("button", { name: frequency, exact: true }).click();
              await look(findings, `schedule: ${trigger}, ${frequency}`, page, dialog);
            }
          } else {
            await look(findings, `schedule: ${trigger}`, page, dialog);
          }
        }
        // The interval's value has a label of its own, not the trigger's again.
        await expect(dialog.getByText(t.trigger, { exact: true })).toHaveCount(1);
        for (const unit of t.units) {
          await chooseOption(dialog.getByRole("combobox", { name: "unit" }), unit);
          await look(findings, `schedule: interval in ${unit}`, page, dialog);
        }
        await dialog.getByRole("button", { name: t.batch, exact: true }).click();
        await look(findings, "schedule: a set", page, dialog);
        expect(findings).toEqual({});
      });

      test("the field editor and the runtime-input forms show every label whole", async ({ core, openWindow }) => {
        const script = await seed(core, language);
        const findings: Findings = {};
        const page = await openWindow("/");
        await page.getByRole("button", { name: t.execute, exact: true }).first().click();
        const form = page.getByRole("dialog", { name: t.runtimeForm });
        await expect(form.getByRole("button", { name: t.execute, exact: true })).toBeVisible();
        await look(findings, "runtime form", page, form);
        await page.keyboard.press("Escape");
        await expect(form).toHaveCount(0);

        await page.goto(`/script/${script.id}`);
        await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
        const toggles = page.locator("[data-field-card] button[aria-expanded]");
        await expect(toggles).toHaveCount(EVERY_TYPE.length);
        for (const toggle of await toggles.all()) await toggle.click();
        await look(findings, "script page with its fields open", page);

        // The runner window, in its own size, with a launch file's form.
        const file = path.join(core.home, "report.dovexrun");
        writeFileSync(file, JSON.stringify({ format: "dovexrun", version: 1, script_id: script.id }));
        await core.call("headless:hand_over", { args: ["/usr/bin/dovex", file], cwd: core.home });
        const runner = await openWindow("/runner", "runner");
        await runner.setViewportSize({ width: 400, height: 500 });
        await expect(runner.getByTestId("runner-form")).toBeVisible();
        await look(findings, "runner form", runner);
        expect(findings).toEqual({});
      });
    });
  }
}
