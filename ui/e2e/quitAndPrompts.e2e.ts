import type { Page } from "@playwright/test";

import { expect, test } from "./fixtures";
import { pendingPrompt, type HeadlessCore } from "./headless-core";

// On a desktop where no panel shows the program's icon: ending the program
// while scripts run asks first (the window's close, the tray's "Quit"), and
// the title bar shows the waiting input requests, opening the runner on them.

const texts = {
  en: {
    heading: "All Scripts",
    question: (count: number) =>
      count === 1 ? "1 script is running. Quit and stop it?" : `${count} scripts are running. Quit and stop them?`,
    quit: "Quit and stop",
    cancel: "Cancel",
    pending: (count: number) => `${count} input request${count === 1 ? "" : "s"} waiting: open the Runner`,
    pendingTab: "Pending",
  },
  ja: {
    heading: "すべてのスクリプト",
    question: (count: number) => `${count} 件のスクリプトが実行中です。終了して停止しますか？`,
    quit: "停止して終了",
    cancel: "キャンセル",
    pending: (count: number) => `入力待ちが ${count} 件あります: Runner を開く`,
    pendingTab: "未実行",
  },
};

interface Script {
  id: string;
  name: string;
}

const seed = (core: HeadlessCore, name: string, code: string) =>
  core.call<Script>("create_script", { req: { name, description: "", code, group_name: null, script_type: null } });

const exitCodes = async (core: HeadlessCore) => (await core.call<{ exit_codes: number[] }>("headless:desktop")).exit_codes;

const running = (core: HeadlessCore) => core.call<string[]>("get_running_scripts");

async function openMain(core: HeadlessCore, openWindow: (path: string) => Promise<Page>, language: "en" | "ja") {
  await core.call("set_setting", { key: "language", value: language });
  // No update check: its notice, which comes a few seconds after the page and
  // has a Close of its own, is not under test.
  await core.call("set_setting", { key: "check_updates", value: "false" });
  const page = await openWindow("/");
  await expect(page.getByRole("heading", { name: texts[language].heading })).toBeVisible();
  return page;
}


for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`quitting while scripts run asks first, from the title bar and the tray (${language})`, async ({ core, openWindow }, testInfo) => {
    await core.call("headless:tray", { shown: false });
    const page = await openMain(core, openWindow, language);
    const close = page.getByRole("button", { name: "Close", exact: true });

    // Nothing running: the close quits as it always did.
    await close.click();
    await expect.poll(() => exitCodes(core)).toEqual([0]);
    await expect(page.getByRole("dialog")).toHaveCount(0);
    // The virtual desktop's program goes on: its main window comes back for the rest.
    await core.call("headless:open_window", { label: "main" });

    const sleepers = [await seed(core, "Sleeper A", "import time\ntime.sleep(60)"), await seed(core, "Sleeper B", "import time\ntime.sleep(60)")];
    for (const script of sleepers) await core.call("execute_script", { scriptId: script.id, inputs: {} });
    await expect.poll(async () => (await running(core)).length).toBe(2);

    await close.click();
    const dialog = page.getByRole("dialog");
    await expect(dialog).toContainText(t.question(2));
    await page.screenshot({ path: testInfo.outputPath(`quit-question-${language}.png`) });
    // Cancel: the window, the runs and the program stay.
    await dialog.getByRole("button", { name: t.cancel }).click();
    await expect(dialog).toHaveCount(0);
    expect(await exitCodes(core)).toEqual([0]);
    expect((await running(core)).length).toBe(2);
    const windows = await core.call<Record<string, { visible: boolean }>>("headless:windows");
    expect(windows.main?.visible).toBe(true);

    // The tray's "Quit" asks the same, also with the window hidden; agreeing ends the program.
    await core.call("headless:tray", { shown: true });
    await core.call("plugin:window|hide");
    await core.call("headless:tray_quit");
    await expect(dialog).toContainText(t.question(2));
    expect((await core.call<Record<string, { visible: boolean; focused: boolean }>>("headless:windows")).main).toMatchObject({
      visible: true,
      focused: true,
    });
    await dialog.getByRole("button", { name: t.quit }).click();
    await expect.poll(() => exitCodes(core)).toEqual([0, 0]);
    await expect(dialog).toHaveCount(0);
  });

  test(`without an icon the title bar shows the waiting input requests and opens the runner on them (${language})`, async ({ core, openWindow }, testInfo) => {
    const asks = await seed(core, "Asks", "print('x')");
    await pendingPrompt(core, asks, "p1");
    await pendingPrompt(core, asks, "p2");
    const page = await openMain(core, openWindow, language);
    const button = page.getByRole("button", { name: t.pending(2) });
    // The icon's badge tells it while a panel shows the icon.
    await expect(page.getByRole("button", { name: "About" })).toBeVisible();
    await expect(button).toHaveCount(0);

    await core.call("headless:tray", { shown: false });
    await expect(button).toBeVisible();
    await expect(button).toHaveText("2");
    await page.screenshot({ path: testInfo.outputPath(`pending-button-${language}.png`), clip: { x: 0, y: 0, width: 1280, height: 44 } });

    await button.click();
    await expect
      .poll(async () => (await core.call<Record<string, { focused: boolean }>>("headless:windows")).runner?.focused)
      .toBe(true);
    // The runner window's page loads after it was asked: it takes the request then.
    const runner = await openWindow("/runner", "runner");
    await expect(runner.getByRole("tab", { name: new RegExp(t.pendingTab) })).toHaveAttribute("aria-selected", "true");
    await expect(runner.getByText("Asks").first()).toBeVisible();
    await runner.screenshot({ path: testInfo.outputPath(`runner-pending-${language}.png`) });

    // An open runner window turns to its pending prompts when asked again.
    await runner.getByRole("tab", { name: language === "en" ? "Active" : "実行", exact: true }).click();
    await button.click();
    await expect(runner.getByRole("tab", { name: new RegExp(t.pendingTab) })).toHaveAttribute("aria-selected", "true");

    // A prompt answered elsewhere: the count follows; none left, no button.
    await core.call("cancel_pending_prompt", { id: "p1" });
    await expect(page.getByRole("button", { name: t.pending(1) })).toHaveText("1");
    await core.call("cancel_pending_prompt", { id: "p2" });
    await expect(page.getByRole("button", { name: t.pending(1) })).toHaveCount(0);
  });
}
