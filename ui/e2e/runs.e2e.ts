import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { databaseOf, pendingPrompt, type HeadlessCore } from "./headless-core";
import { scriptWithFields, type FieldSeed } from "./seed";

interface Script {
  id: string;
  name: string;
}

const texts = {
  en: { execute: "Execute", cancel: "Cancel", modal: "Runtime Input", consult: "Consult", masked: "Copy masked (recommended)" },
  ja: { execute: "実行", cancel: "キャンセル", modal: "実行時入力", consult: "相談", masked: "マスクしてコピー（推奨）" },
} as const;

const makeScript = (core: HeadlessCore, name: string, code: string, fields: FieldSeed[] = []) =>
  scriptWithFields<Script>(core, name, code, fields);

const row = (page: Page, name: string) =>
  page.getByRole("table").getByRole("row").filter({ has: page.getByText(name, { exact: true }) });

const WRITER = [
  "import sys, json, os",
  'with open(sys.argv[1], encoding="utf-8") as f:',
  "    inputs = json.load(f)",
  'print("hello from the run")',
  'print("something odd", file=sys.stderr)',
  'with open(os.path.join(inputs["folder"], "out.txt"), "w") as f:',
  '    f.write("x")',
].join("\n");

const GREETER = [
  "import sys, json",
  'with open(sys.argv[1], encoding="utf-8") as f:',
  '    print("hello " + json.load(f)["who"])',
].join("\n");

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`a run from the list: form, tab, errors, file changes, consult copy (${language})`, async ({ core, openWindow, context }, testInfo) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const folder = path.join(core.home, "watched");
    mkdirSync(folder);
    await makeScript(core, "Writer", WRITER, [
      { name: "folder", label: "Folder", field_type: "directory" },
      { name: "secret", label: "Secret", field_type: "password" },
    ]);
    await core.call("set_setting", { key: "language", value: language });
    const page = await openWindow("/");
    await row(page, "Writer").getByRole("button", { name: t.execute }).click();

    const form = page.getByRole("dialog", { name: t.modal });
    await form.getByLabel("Folder").fill(folder);
    await form.getByLabel("Secret").fill('zq"wx');
    await page.screenshot({ path: testInfo.outputPath(`runtime-form-${language}.png`) });
    await form.getByRole("button", { name: t.execute }).click();
    await expect(form).toHaveCount(0);

    const output = page.getByTestId("console-output");
    await expect(output).toContainText("hello from the run");
    await expect(output).toContainText("[ERR] something odd");
    await expect(page.getByTestId("file-changes")).toContainText("out.txt");
    await expect(page.getByRole("tab", { name: /Writer/ })).toHaveCount(1);
    await page.screenshot({ path: testInfo.outputPath(`run-console-${language}.png`) });

    await page.getByRole("button", { name: t.consult }).click();
    await page.getByRole("button", { name: t.masked }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toContain("## Console Output");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toContain("hello from the run");
    expect(copied).toContain('"secret": "****"');
    expect(copied).not.toContain("zq");

    // The next run starts from the values of the last one.
    await row(page, "Writer").getByRole("button", { name: t.execute }).click();
    await expect(page.getByRole("dialog", { name: t.modal }).getByLabel("Folder")).toHaveValue(folder);
    await page.getByRole("dialog", { name: t.modal }).getByRole("button", { name: t.cancel }).click();
  });
}

test("the library says a run elsewhere refused its start and keeps that run's tab running until it ends", async ({ core, openWindow }) => {
  const script = await makeScript(core, "Sleeper", "import time\nprint('started', flush=True)\ntime.sleep(30)");
  const page = await openWindow("/");
  await expect(row(page, "Sleeper")).toBeVisible();
  // The rows can be drawn before the page has heard which scripts already run;
  // a run started before that answer would be listed, not refused.
  await expect.poll(() => core.answered.includes("get_running_scripts")).toBe(true);
  // A start the page has not heard of yet, as when the user's click crosses it.
  await page.evaluate(() => {
    const events = (window as unknown as { __DOVEX__: { emit: (name: string, payload: unknown) => void } }).__DOVEX__;
    const emit = events.emit;
    events.emit = (name, payload) => {
      if (name !== "execution-started") emit(name, payload);
    };
  });
  // Started as the runner window would.
  await core.call("execute_script", { scriptId: script.id, inputs: {}, pendingPromptId: null, source: "runner" });
  await row(page, "Sleeper").getByRole("button", { name: "Execute" }).click();
  // The refusal is said where the user looks, and the dialog goes with Escape.
  const refused = page.getByRole("dialog").filter({ hasText: "This script is already running" });
  await expect(refused).toContainText("Cannot execute");
  await page.keyboard.press("Escape");
  await expect(refused).toHaveCount(0);
  const tab = page.getByRole("tab", { name: /Sleeper/ });
  await expect(tab).toBeVisible();
  await expect(page.getByText("Running", { exact: true }).first()).toBeVisible();
  // The refusal ends the tab, or leaves it, in the same update that shows its
  // dialog, which has come and gone: the tab says now whether it still runs.
  await expect(tab.locator(".animate-spin")).toHaveCount(1);
  await core.call("cancel_execution", { scriptId: script.id });
  await expect(tab.locator(".animate-spin")).toHaveCount(0);
});

test("a progress line rewritten with carriage returns shows its last state while the run waits, then its end", async ({ core, openWindow }) => {
  const release = path.join(core.home, "release");
  const code = [
    "import os, sys, time",
    "for step in range(1, 4):",
    '    sys.stderr.write(f"\\rworking {step}/3")',
    "    sys.stderr.flush()",
    "for _ in range(3000):",
    `    if os.path.exists(${JSON.stringify(release)}): break`,
    "    time.sleep(0.02)",
    'sys.stderr.write("\\rworking done\\n")',
    // On the same stream as the progress: the two pipes of a run are read
    // apart, so a line on standard output could overtake the line's end.
    'sys.stderr.write("finished\\n")',
  ].join("\n");
  await makeScript(core, "Progress", code);
  const page = await openWindow("/");
  await row(page, "Progress").getByRole("button", { name: "Execute" }).click();
  const output = page.getByTestId("console-output");
  await expect(output).toContainText("[ERR] working 3/3");
  expect(await output.innerText()).not.toContain("1/3");
  writeFileSync(release, "");
  await expect(output).toContainText("finished");
  const shown = await output.innerText();
  expect(shown).toContain("[ERR] working done");
  expect(shown).not.toContain("3/3");
});



const promptStatus = async (core: HeadlessCore, id: string) =>
  (await core.call<Array<{ id: string; status: string }>>("list_pending_prompts")).find((prompt) => prompt.id === id)?.status;

test("the runner window drains two launch files in order, one form after the other", async ({ core, openWindow }, testInfo) => {
  const first = await makeScript(core, "First", "print('one')", [{ name: "v", label: "Value one", field_type: "text" }]);
  const second = await makeScript(core, "Second", "print('two')", [{ name: "v", label: "Value two", field_type: "text" }]);
  const files = [first, second].map((script, at) => {
    const file = path.join(core.home, `${at}.dovexrun`);
    writeFileSync(file, JSON.stringify({ format: "dovexrun", version: 1, script_id: script.id }));
    return file;
  });
  await core.call("headless:hand_over", { args: ["/usr/bin/dovex", ...files], cwd: core.home });
  const runner = await openWindow("/runner", "runner");

  const form = runner.getByTestId("runner-form");
  await expect(form).toContainText("First — Runtime Input");
  await expect(runner.getByTestId("runner-job")).toHaveCount(0);
  await form.getByLabel("Value one").fill("a");
  await runner.screenshot({ path: testInfo.outputPath("runner-form.png") });
  await form.getByRole("button", { name: "Execute" }).click();
  await expect(form).toContainText("Second — Runtime Input");
  await form.getByLabel("Value two").fill("b");
  await form.getByRole("button", { name: "Execute" }).click();
  await expect(form).toHaveCount(0);
  await expect(runner.getByTestId("runner-job")).toHaveCount(2);
  await expect(runner.getByTestId("runner-job").first()).toHaveAttribute("data-status", "success");
  await expect(runner.getByTestId("runner-job").nth(1)).toHaveAttribute("data-status", "success");
  await runner.getByRole("button", { name: "Console" }).first().click();
  await expect(runner.getByText("one", { exact: false }).first()).toBeVisible();
  await runner.screenshot({ path: testInfo.outputPath("runner-rows.png") });
});

test("the runner window: a pending prompt run from its tab, a refused start requeued, claims returned on close", async ({ core, openWindow }, testInfo) => {
  await core.call("set_setting", { key: "language", value: "ja" });
  const busy = await makeScript(core, "Busy", "import time\ntime.sleep(30)");
  const asks = await makeScript(core, "Asks", "print('x')", [{ name: "v", label: "Value", field_type: "text" }]);
  await pendingPrompt(core, busy, "p-busy");
  await pendingPrompt(core, asks, "p-asks");
  await core.call("execute_script", { scriptId: busy.id, inputs: {}, pendingPromptId: null, source: null });

  const runner = await openWindow("/runner", "runner");
  await runner.getByRole("tab", { name: /未実行/ }).click();
  await expect(runner.getByTestId("pending-prompt")).toHaveCount(2);
  await runner.screenshot({ path: testInfo.outputPath("runner-pending-ja.png") });

  // Busy already runs: the start is refused and the prompt waits again.
  await runner.getByTestId("pending-prompt").filter({ hasText: "Busy" }).getByRole("button", { name: "実行" }).click();
  await expect(runner.getByText("This script is already running")).toBeVisible();
  await expect.poll(() => promptStatus(core, "p-busy")).toBe("pending");

  // Asks opens its form: the runner holds that prompt until it closes.
  await runner.getByRole("tab", { name: /未実行/ }).click();
  await runner.getByTestId("pending-prompt").filter({ hasText: "Asks" }).getByRole("button", { name: "実行" }).click();
  await expect(runner.getByTestId("runner-form")).toContainText("Asks — 実行時入力");
  await runner.screenshot({ path: testInfo.outputPath("runner-prompt-form-ja.png") });
  // An opened prompt is no longer listed as waiting.
  expect(await promptStatus(core, "p-asks")).toBeUndefined();

  await runner.getByTestId("runner-title-bar").getByRole("button", { name: "閉じる" }).click();
  await expect.poll(() => promptStatus(core, "p-asks")).toBe("pending");
  await core.call("cancel_execution", { scriptId: busy.id });
});

test("a pending prompt run from the runner's tab ends with its run and its prompt completed", async ({ core, openWindow }, testInfo) => {
  const asks = await makeScript(core, "Greeter", GREETER, [{ name: "who", label: "Who", field_type: "text" }]);
  await pendingPrompt(core, asks, "p-greet");

  const runner = await openWindow("/runner", "runner");
  await runner.getByRole("tab", { name: /Pending/ }).click();
  await runner.getByTestId("pending-prompt").filter({ hasText: "Greeter" }).getByRole("button", { name: "Execute" }).click();
  const form = runner.getByTestId("runner-form");
  await form.getByLabel("Who").fill("Ada");
  await form.getByRole("button", { name: "Execute" }).click();
  await expect(form).toHaveCount(0);

  const job = runner.getByTestId("runner-job");
  await expect(job).toHaveCount(1);
  await expect(job).toHaveAttribute("data-status", "success");
  await job.getByRole("button", { name: "Console" }).click();
  await expect(runner.getByText("hello Ada")).toBeVisible();
  await runner.screenshot({ path: testInfo.outputPath("runner-prompt-done.png") });
  const stored = execFileSync("sqlite3", [databaseOf(core), "SELECT status FROM pending_prompts WHERE id = 'p-greet';"]);
  expect(stored.toString().trim()).toBe("completed");
  await runner.getByRole("tab", { name: /Pending/ }).click();
  await expect(runner.getByTestId("pending-prompt")).toHaveCount(0);
});

test("the line about a run's kept files shows with that run while the script runs again", async ({ core, openWindow }) => {
  const file = (name: string) => path.join(core.home, name);
  // The first run leaves a helper that saves beside it once told to; the second one waits to be released.
  const code = [
    "import os, subprocess, sys, time",
    "here = os.path.dirname(os.path.abspath(__file__))",
    `if os.path.exists(r"${file("first-ran")}"):`,
    '    print("second run", flush=True)',
    `    while not os.path.exists(r"${file("release")}"): time.sleep(0.05)`,
    "    sys.exit(0)",
    `open(r"${file("first-ran")}", "w").write("yes")`,
    'helper = "import os, sys, time\\nwhile not os.path.exists(sys.argv[1]): time.sleep(0.05)\\nopen(os.path.join(sys.argv[2], \'late.txt\'), \'w\').write(\'late\')\\n"',
    `subprocess.Popen([sys.executable, "-c", helper, r"${file("go")}", here], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)`,
    'print("first run")',
  ].join("\n");
  await makeScript(core, "Lingering", code);
  await core.call("set_setting", { key: "language", value: "en" });
  const page = await openWindow("/");
  const execute = row(page, "Lingering").getByRole("button", { name: "Execute" });
  const output = page.getByTestId("console-output");

  await execute.click();
  await expect(output).toContainText("first run");
  // Shown again once the first run has ended.
  await execute.click();
  await expect(output).toContainText("second run");
  writeFileSync(file("go"), "now");

  await expect
    .poll(() => output.innerText(), { timeout: 30_000 })
    .toMatch(/first run\n[^\n]*were moved to [^\n]*Lingering 20[^\n]*\n+--- re-run ---\n+second run\s*$/);
  writeFileSync(file("release"), "now");
  await expect(row(page, "Lingering").getByRole("button", { name: "Execute" })).toBeVisible();
});
