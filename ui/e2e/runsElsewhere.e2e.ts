import { writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";

import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";
import { scriptWithFields } from "./seed";

// Runs started outside the main window (the runner window's form of a launch
// file) show there while they go, in the script's own tab; and the runner
// window asks before its close drops a launch that waits in its form.

const texts = {
  en: {
    execute: "Execute",
    stop: "Stop",
    modal: "Runtime Input",
    close: "Close",
    cancel: "Cancel",
    dropQuestion: "A script started from a shortcut is waiting for its input values. Close the Runner and drop this run?",
    drop: "Close and drop",
  },
  ja: {
    execute: "実行",
    stop: "停止",
    modal: "実行時入力",
    close: "閉じる",
    cancel: "キャンセル",
    dropQuestion: "ショートカットから起動したスクリプト 1 件が入力待ちです。Runner を閉じて、実行を取りやめますか？",
    drop: "閉じて取りやめる",
  },
} as const;

interface Script {
  id: string;
  name: string;
}

// Greets whoever it is given, fails for "fail" and otherwise waits to be stopped.
const GREETER = [
  "import sys, json, time",
  'with open(sys.argv[1], encoding="utf-8") as f:',
  '    who = json.load(f)["who"]',
  'print("hello " + who, flush=True)',
  'if who == "fail":',
  "    sys.exit(1)",
  "time.sleep(60)",
].join("\n");

const makeAsking = (core: HeadlessCore, name: string, code: string) =>
  scriptWithFields<Script>(core, name, code, [{ name: "who", label: "Who", field_type: "text" }]);

// A launch file of the script, opened as a later start of the program opens it.
async function openLaunchFile(core: HeadlessCore, script: Script) {
  const file = path.join(core.home, `${script.id}.dovexrun`);
  writeFileSync(file, JSON.stringify({ format: "dovexrun", version: 1, script_id: script.id }));
  await core.call("headless:hand_over", { args: ["/usr/bin/dovex", file], cwd: core.home });
}

const row = (page: Page, name: string) =>
  page.getByRole("table").getByRole("row").filter({ has: page.getByText(name, { exact: true }) });

const runnerIsOpen = async (core: HeadlessCore) =>
  Object.keys(await core.call<Record<string, unknown>>("headless:windows")).includes("runner");

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`a run from the runner window shows in the main window's row and in the script's tab (${language})`, async ({ core, openWindow }, testInfo) => {
    await core.call("set_setting", { key: "language", value: language });
    const script = await makeAsking(core, "Greeter", GREETER);
    const page = await openWindow("/");

    // A run of the main window's own that failed: its tab ends red.
    await row(page, "Greeter").getByRole("button", { name: t.execute }).click();
    const mainForm = page.getByRole("dialog", { name: t.modal });
    await mainForm.getByLabel("Who").fill("fail");
    await mainForm.getByRole("button", { name: t.execute }).click();
    const tab = page.getByRole("tab", { name: /Greeter/ });
    await expect(page.getByTestId("console-output")).toContainText("hello fail");
    await expect(tab.locator(".animate-spin")).toHaveCount(0);
    await expect(row(page, "Greeter").getByRole("cell").filter({ hasText: /^1$/ })).toHaveCount(1);

    // The next run comes from a launch file, given its value in the runner window.
    await openLaunchFile(core, script);
    const runner = await openWindow("/runner", "runner");
    const runnerForm = runner.getByTestId("runner-form");
    await runnerForm.getByLabel("Who").fill("Ada");
    await runnerForm.getByRole("button", { name: t.execute }).click();

    // The main window shows it going: the row's Stop, the count, the tab running.
    const stop = row(page, "Greeter").getByRole("button", { name: t.stop });
    await expect(stop).toBeVisible();
    await expect(row(page, "Greeter").getByRole("cell").filter({ hasText: /^2$/ })).toHaveCount(1);
    await expect(tab).toHaveCount(1);
    await expect(tab.locator(".animate-spin")).toHaveCount(1);
    const output = page.getByTestId("console-output");
    await expect(output).toContainText("hello Ada");
    expect(await output.innerText()).toMatch(/hello fail[\s\S]*--- re-run ---[\s\S]*hello Ada/);
    await page.screenshot({ path: testInfo.outputPath(`run-elsewhere-${language}.png`) });

    // Its Stop ends the run wherever it was started.
    await stop.click();
    await expect(row(page, "Greeter").getByRole("button", { name: t.execute })).toBeVisible();
    await expect(tab.locator(".animate-spin")).toHaveCount(0);
    await expect.poll(() => core.call<string[]>("get_running_scripts")).toEqual([]);
    await expect(runner.getByTestId("runner-job")).toHaveAttribute("data-status", "error");
  });

  test(`closing the runner window with a launch's form open asks first (${language})`, async ({ core, openWindow }, testInfo) => {
    await core.call("set_setting", { key: "language", value: language });
    const script = await makeAsking(core, "Asker", "print('x')");
    await openLaunchFile(core, script);
    const runner = await openWindow("/runner", "runner");
    const form = runner.getByTestId("runner-form");
    await expect(form).toContainText(`Asker — ${t.modal}`);
    // The page has told the core about the form (once with none, once with it).
    await expect.poll(() => core.answered.filter((cmd) => cmd === "set_held_launches").length).toBeGreaterThanOrEqual(2);

    // The window manager's close, as the host hands it to the core: the window stays and its page asks.
    await core.request("plugin:window|close", {}, "runner");
    const question = runner.getByRole("dialog").filter({ hasText: t.dropQuestion });
    await expect(question).toBeVisible();
    await runner.screenshot({ path: testInfo.outputPath(`runner-close-question-${language}.png`) });
    await question.getByRole("button", { name: t.cancel }).click();
    await expect(question).toHaveCount(0);
    await expect(form).toBeVisible();
    expect(await runnerIsOpen(core)).toBe(true);

    // The page's own close button asks the same; letting the launch go closes the window.
    await runner.getByTestId("runner-title-bar").getByRole("button", { name: t.close }).click();
    await question.getByRole("button", { name: t.drop }).click();
    await expect.poll(() => runnerIsOpen(core)).toBe(false);
    expect(await core.call("get_launch_entry")).toBeNull();
  });
}
