// What the user typed or asked for is kept against the real core: a field
// label that repeats another is never saved, the runner window keeps the
// launch files it took, a batch that cannot start says why, and the script
// page's keys reach it from inside the code editor.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { databaseOf, type HeadlessCore } from "./headless-core";
import { scriptWithFields, type FieldSeed } from "./seed";

interface Script {
  id: string;
  code: string;
}

interface StoredField {
  id: string;
  name: string;
  label: string;
  field_type: string;
  default_value: string | null;
}

const texts = {
  en: {
    labelPlaceholder: "Field name",
    repeated: "Another field has this name. The fields are saved once the names differ.",
    batchView: "Set Execution",
    execute: "Execute",
    batchFailed: /^The set "Nightly" did not run: /,
  },
  ja: {
    labelPlaceholder: "変数名",
    repeated: "同じ名前のフィールドがあります。名前が重ならなくなると保存されます。",
    batchView: "セット実行",
    execute: "実行",
    batchFailed: /^「Nightly」を実行できませんでした: /,
  },
} as const;

const makeScript = (core: HeadlessCore, name: string, code: string, fields: FieldSeed[] = []) =>
  scriptWithFields<Script>(core, name, code, fields, { timing: "preset" });

const storedFields = (core: HeadlessCore, scriptId: string) =>
  core.call<StoredField[]>("list_input_fields", { scriptId });

/**
 * A request from the page that the core answers after every request the page
 * sent before it: once it returns, anything the page sent earlier was handled.
 */
async function roundTrip(page: Page) {
  await page.evaluate(async () => {
    const bridge = (window as unknown as { webkit: { messageHandlers: { dovex: { postMessage(m: unknown): Promise<unknown> } } } })
      .webkit.messageHandlers.dovex;
    await bridge.postMessage({ cmd: "get_setting", args: { key: "language" }, window: "main" });
  });
}

/**
 * Makes the database fail every read of one script's fields, as a damaged
 * database would: the table is read through a view whose value for that
 * script's rows is an SQL error (an integer overflow), the others' as stored.
 */
function failFieldReads(core: HeadlessCore, scriptId: string) {
  const database = databaseOf(core);
  const columns = execFileSync("sqlite3", [database, "SELECT name FROM pragma_table_info('input_fields');"], {
    encoding: "utf8",
  })
    .split("\n")
    .filter((name) => name !== "");
  const selected = columns.map((name) =>
    name === "sort_order"
      ? `CASE WHEN script_id = '${scriptId}' THEN abs(-9223372036854775808) ELSE sort_order END AS sort_order`
      : name,
  );
  execFileSync("sqlite3", [
    database,
    `ALTER TABLE input_fields RENAME TO input_fields_kept; CREATE VIEW input_fields AS SELECT ${selected.join(", ")} FROM input_fields_kept;`,
  ]);
}

async function openScript(page: Page) {
  await expect(page.locator(".monaco-editor .view-lines")).toBeVisible({ timeout: 60_000 });
}

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`a label repeating another is shown at once and never saved (${language})`, async ({ core, openWindow }, testInfo) => {
    const script = await makeScript(core, "Labels", 'print(inputs["alpha"], inputs["beta"])', [
      { name: "alpha", field_type: "text", default_value: "AAA" },
      { name: "beta", field_type: "number", default_value: "42" },
    ]);
    const before = await storedFields(core, script.id);
    await core.call("set_setting", { key: "language", value: language });
    const page = await openWindow(`/script/${script.id}`);
    await openScript(page);
    // The page's clock stands still from here: its delayed saves run only as the test lets time pass.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);

    const saves = () => core.answered.filter((cmd) => cmd === "save_input_fields").length;
    const savedBefore = saves();
    const beta = page.getByPlaceholder(t.labelPlaceholder).nth(1);
    await beta.fill("alpha");
    await expect(page.getByText(t.repeated)).toHaveCount(2);
    await page.screenshot({ path: testInfo.outputPath(`label-repeated-${language}.png`) });

    // Far past the save delay: nothing may reach the core.
    await page.clock.runFor(5000);
    await roundTrip(page);
    expect(saves()).toBe(savedBefore);
    expect(await storedFields(core, script.id)).toEqual(before);

    // A name of its own is saved after the pause; the other field keeps its id, type and value.
    await beta.fill("gamma");
    await expect(page.getByText(t.repeated)).toHaveCount(0);
    await page.clock.runFor(1000);
    await expect
      .poll(async () => (await storedFields(core, script.id)).map((field) => [field.name, field.field_type, field.default_value]))
      .toEqual([
        ["alpha", "text", "AAA"],
        ["gamma", "number", "42"],
      ]);
    expect((await storedFields(core, script.id))[0]?.id).toBe(before[0]?.id);
  });

  test(`a batch whose fields cannot be read says so in the view (${language})`, async ({ core, openWindow }, testInfo) => {
    const fetch = await makeScript(core, "Fetch", 'print("fetched")');
    const broken = await makeScript(core, "Publish", 'print("published")', [{ name: "target", field_type: "text", default_value: "x" }]);
    await core.call("create_batch", { req: { name: "Nightly", mode: "sequential", group_name: null, script_ids: [fetch.id, broken.id] } });
    failFieldReads(core, broken.id);
    expect((await core.request("list_input_fields", { scriptId: broken.id })).ok).toBe(false);
    expect((await core.request("list_input_fields", { scriptId: fetch.id })).ok).toBe(true);

    await core.call("set_setting", { key: "language", value: language });
    const page = await openWindow("/");
    await page.getByRole("complementary").getByRole("button", { name: t.batchView }).click();
    const row = page.getByTestId("batch-row");
    await row.getByRole("button", { name: t.execute }).click();
    await expect(page.getByTestId("batch-run-failure")).toHaveText(t.batchFailed);
    await page.screenshot({ path: testInfo.outputPath(`batch-failed-${language}.png`) });
    expect(core.answered).not.toContain("execute_batch");
  });
}

test("the runner window set not to show keeps the launch files it took until each has run", async ({ core, openWindow }, testInfo) => {
  await core.call("set_setting", { key: "show_runner_window", value: "false" });
  const scripts = [
    await makeScript(core, "First", "print('one')", [{ name: "v", field_type: "text", timing: "runtime" }]),
    await makeScript(core, "Second", "print('two')", [{ name: "v", field_type: "text", timing: "runtime" }]),
  ];
  const files = scripts.map((script, at) => {
    const file = path.join(core.home, `${at}.dovexrun`);
    writeFileSync(file, JSON.stringify({ format: "dovexrun", version: 1, script_id: script.id }));
    return file;
  });
  await core.call("headless:hand_over", { args: ["/usr/bin/dovex", ...files], cwd: core.home });
  const runner = await openWindow("/runner", "runner");
  const closes = () => core.answered.filter((cmd) => cmd === "plugin:window|close").length;

  const form = runner.getByTestId("runner-form");
  await expect(form).toContainText("First — Runtime Input");
  await form.getByRole("textbox").fill("a");
  await form.getByRole("button", { name: "Execute" }).click();
  // The second file's form follows; the window stays while it waits.
  await expect(form).toContainText("Second — Runtime Input");
  await expect(runner.getByTestId("runner-job").first()).toHaveAttribute("data-status", "success");
  await roundTrip(runner);
  expect(closes()).toBe(0);
  await runner.screenshot({ path: testInfo.outputPath("runner-second-form.png") });

  await form.getByRole("textbox").fill("b");
  await form.getByRole("button", { name: "Execute" }).click();
  await expect.poll(closes).toBe(1);
  await expect.poll(() => core.events.filter((event) => event.event === "execution-done").length).toBe(2);
});

test("Ctrl+Enter runs and Escape stops with the focus in the code editor", async ({ core, openWindow }) => {
  const code = "import time\nprint('started', flush=True)\ntime.sleep(30)\n";
  const script = await makeScript(core, "Sleeper", code);
  const page = await openWindow(`/script/${script.id}`);
  await openScript(page);
  await page.locator(".monaco-editor .view-lines").click();
  await expect(page.locator(".monaco-editor textarea")).toBeFocused();

  await page.keyboard.press("Control+Enter");
  await expect(page.getByTestId("console-output")).toContainText("started", { timeout: 60_000 });
  await page.keyboard.press("Escape");
  await expect
    .poll(() => core.events.some((event) => event.event === "execution-done"), { timeout: 60_000 })
    .toBe(true);
  // The key ran the script and wrote nothing into it.
  expect((await core.call<Script>("get_script", { id: script.id })).code).toBe(code);
});
