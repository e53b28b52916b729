// The schedules view follows the firings while it is open: the core's
// schedules' thread firing an interval (its run's end, its next time), and a
// firing that waits for input, each shown in its row without leaving the view.
import enUi from "../i18n/en/ui";
import { expect, test } from "./fixtures";
import { makeSchedule } from "./headless-core";
import { scriptWithFields } from "./seed";

const t = enUi;

test("a schedule's row follows its firings while the view is open", async ({ core, openWindow }) => {
  await core.call("set_setting", { key: "language", value: "en" });
  await core.call("set_setting", { key: "check_updates", value: "false" });
  const tick = await core.call<{ id: string }>("create_script", {
    req: { name: "Tick", description: "", code: 'print("tick")', group_name: null, script_type: null },
  });
  await core.call("create_schedule", {
    req: {
      name: "Every two seconds",
      script_id: tick.id,
      batch_id: null,
      trigger_type: "interval",
      cron_expr: null,
      interval_seconds: 2,
      enabled: true,
      run_once_per_day: false,
      catch_up: false,
      startup_delay_sec: null,
      runtime_prompt_mode: "queue",
    },
  });
  const asks = await scriptWithFields(core, "Publish", 'print(inputs["target"])', [{ name: "target", label: "Target", field_type: "text" }]);
  const waits = await makeSchedule(core, asks, "Asks at nine", { enabled: true, runtime_prompt_mode: "queue" });

  const page = await openWindow("/");
  await page.getByRole("complementary").getByRole("button", { name: new RegExp(t.sidebar.schedule) }).click();
  const interval = page.getByTestId("schedule-row").filter({ hasText: "Every two seconds" });
  const nextTime = interval.getByText(/ → /);
  await expect(interval).toBeVisible();
  const runs = async () => Number(/(\d+)$/.exec((await interval.getByText(new RegExp(`^${t.schedule.runCount}:`)).textContent()) ?? "")?.[1]);

  // Each firing the thread makes, and each run's end, shows in the row: the
  // count grows, the last run succeeds and the next time moves on.
  await expect.poll(runs).toBeGreaterThanOrEqual(0);
  const firstRuns = await runs();
  const firstNext = await nextTime.textContent();
  await expect.poll(runs, { timeout: 60_000 }).toBeGreaterThanOrEqual(firstRuns + 2);
  await expect(interval.getByText(t.schedule.statusSuccess, { exact: true })).toBeVisible({ timeout: 60_000 });
  expect(await nextTime.textContent()).not.toBe(firstNext);

  // A firing that waits for input has its line at once.
  const waiting = page.getByTestId("schedule-row").filter({ hasText: "Asks at nine" }).getByTestId("schedule-waiting");
  await expect(waiting).toHaveCount(0);
  await core.call("run_schedule_now", { id: waits });
  await expect(waiting).toBeVisible();
  // Dismissed in the runner window, it goes.
  const [prompt] = await core.call<{ id: string }[]>("list_pending_prompts");
  await core.call("cancel_pending_prompt", { id: prompt!.id });
  await expect(waiting).toHaveCount(0);
});
