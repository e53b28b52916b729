// The runtime-input forms as a user meets them at the keyboard: the first
// field has the keyboard as the form opens, Enter in a one-line field runs
// (not while the values fail their checks, a drop-down's list or the calendar
// is open), and Execute stays in view with six fields: in the runner window at
// its narrowest, and in the main window's form.
import { writeFileSync } from "node:fs";
import path from "node:path";
import type { Locator, Page } from "@playwright/test";
import enUi from "../i18n/en/ui";
import jaUi from "../i18n/ja/ui";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";
import { scriptWithFields, type FieldSeed } from "./seed";

const texts = { en: enUi, ja: jaUi } as const;
const SHOTS = process.env.DOVEX_E2E_SHOTS;

const SIX_FIELDS: FieldSeed[] = [
  { name: "region", label: "Region", field_type: "text" },
  { name: "rows", label: "Rows", field_type: "number" },
  { name: "day", label: "Day", field_type: "date" },
  { name: "kind", label: "Kind", field_type: "select", options: ["Monthly", "Weekly"] },
  { name: "source", label: "Source file", field_type: "file", allow_empty: true },
  { name: "note", label: "Note", field_type: "text", allow_empty: true },
];
const REPORT = [
  "import json, sys",
  'with open(sys.argv[1], encoding="utf-8") as f:',
  "    inputs = json.load(f)",
  'print("report for", inputs["region"], int(inputs["rows"]), inputs["day"], inputs["kind"])',
].join("\n");

/** Waits until the page's calls so far have reached the core. */
async function roundTrip(page: Page) {
  await page.evaluate(async () => {
    const bridge = (window as unknown as { webkit: { messageHandlers: { dovex: { postMessage(m: unknown): Promise<unknown> } } } })
      .webkit.messageHandlers.dovex;
    await bridge.postMessage({ cmd: "get_setting", args: { key: "language" }, window: "main" });
  });
}

async function nothingRan(core: HeadlessCore, page: Page) {
  await roundTrip(page);
  expect(core.pending("execute_script") + core.answered.filter((cmd) => cmd === "execute_script").length).toBe(0);
}

/** Whether the element is what shows at its centre: in view, and under nothing else (the form's buttons). */
async function uncovered(element: Locator): Promise<boolean> {
  return element.evaluate((target) => {
    const box = target.getBoundingClientRect();
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return top !== null && (top === target || target.contains(top));
  });
}

async function pictures(page: Page, name: string, language: string, testInfo: { outputPath(name: string): string }) {
  for (const theme of ["kanagawa", "snow"] as const) {
    await page.evaluate((id) => document.documentElement.setAttribute("data-theme", id), theme);
    await page.screenshot({ path: SHOTS ? `${SHOTS}/${name}-${theme}-${language}.png` : testInfo.outputPath(`${name}-${theme}.png`) });
  }
}

/**
 * Fills the six fields at the keyboard, the first from where the form put the
 * keyboard, and checks that no Enter on the way runs the script: not while a
 * value is missing, not on the open drop-down, not in the open calendar.
 */
async function fillAtTheKeyboard(core: HeadlessCore, page: Page, form: Locator, language: "en" | "ja") {
  const t = texts[language];
  await expect(form.getByLabel("Region")).toBeFocused();
  await page.keyboard.type("North");
  await page.keyboard.press("Enter");
  await nothingRan(core, page);

  await form.getByLabel("Rows").fill("12");
  await form.getByLabel("Day").fill("2026-01-05");
  // The list opens and takes its Enter; the form has every value only then.
  const kind = form.getByRole("combobox", { name: "Kind" });
  await kind.focus();
  await page.keyboard.press("Enter");
  await expect(page.getByRole("listbox")).toBeVisible();
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await expect(page.getByRole("listbox")).toHaveCount(0);
  await expect(kind).toHaveText("Weekly");
  await nothingRan(core, page);

  // The calendar opened by a click keeps the keyboard in the field: Enter
  // there closes the calendar and runs nothing.
  await form.getByRole("button", { name: t.field.chooseDate }).click();
  const calendar = page.getByRole("dialog", { name: t.field.calendar });
  await expect(calendar).toBeVisible();
  await expect(form.getByLabel("Day")).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(calendar).toHaveCount(0);
  await nothingRan(core, page);
}

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test.describe(`the runner window at its narrowest (${language})`, () => {
    test.use({ viewport: { width: 350, height: 300 } });

    test("a form of six fields: the first has the keyboard, Execute stays in view, Enter runs", async ({ core, openWindow }, testInfo) => {
      await core.call("set_setting", { key: "language", value: language });
      const script = await scriptWithFields(core, "Monthly report", REPORT, SIX_FIELDS);
      const file = path.join(core.home, "report.dovexrun");
      writeFileSync(file, JSON.stringify({ format: "dovexrun", version: 1, script_id: script.id }));
      await core.call("headless:hand_over", { args: ["/usr/bin/dovex", file], cwd: core.home });
      const runner = await openWindow("/runner", "runner");
      const form = runner.getByTestId("runner-form");
      const execute = form.getByRole("button", { name: t.common.execute });
      await expect(form.getByLabel("Region")).toBeFocused();
      await expect(execute).toBeInViewport({ ratio: 1 });
      await expect(form.getByRole("button", { name: t.common.cancel })).toBeInViewport({ ratio: 1 });
      await pictures(runner, "runner-form-narrowest", language, testInfo);
      // The keyboard moves on to a field below the fold: the form scrolls it
      // into view, clear of the buttons, with its label.
      await runner.keyboard.press("Tab");
      await expect(form.getByLabel("Rows")).toBeFocused();
      await expect.poll(() => uncovered(form.getByLabel("Rows"))).toBe(true);
      await expect.poll(() => uncovered(form.getByText("Rows", { exact: true }))).toBe(true);
      await expect(execute).toBeInViewport({ ratio: 1 });
      await form.getByLabel("Region").focus();

      await fillAtTheKeyboard(core, runner, form, language);
      // The last field scrolled into view, the buttons stay.
      const note = form.getByLabel("Note");
      await note.scrollIntoViewIfNeeded();
      await expect(note).toBeInViewport({ ratio: 1 });
      await expect(execute).toBeInViewport({ ratio: 1 });
      await pictures(runner, "runner-form-narrowest-scrolled", language, testInfo);

      await note.press("Enter");
      const job = runner.getByTestId("runner-job");
      await expect(job).toHaveAttribute("data-status", "success", { timeout: 60_000 });
      await job.getByRole("button", { name: t.common.console }).click();
      await expect(runner.getByText("report for North 12 2026-01-05 Weekly")).toBeVisible();
    });
  });

  test(`the main window's form of six fields: the first has the keyboard, Execute in view, Enter runs (${language})`, async ({
    core,
    openWindow,
  }, testInfo) => {
    await core.call("set_setting", { key: "language", value: language });
    await core.call("set_setting", { key: "check_updates", value: "false" });
    await scriptWithFields(core, "Monthly report", REPORT, SIX_FIELDS);
    const page = await openWindow("/");
    await page.setViewportSize({ width: 900, height: 600 });
    await page
      .getByRole("table")
      .getByRole("row")
      .filter({ has: page.getByText("Monthly report", { exact: true }) })
      .getByRole("button", { name: t.common.execute })
      .click();
    const form = page.getByRole("dialog", { name: t.runtime.modalTitle });
    await expect(form.getByLabel("Region")).toBeFocused();
    await expect(form.getByRole("button", { name: t.common.execute })).toBeInViewport({ ratio: 1 });
    await pictures(page, "runtime-input-form", language, testInfo);

    await fillAtTheKeyboard(core, page, form, language);
    await form.getByLabel("Note").press("Enter");
    await expect(form).toHaveCount(0);
    await expect(page.getByTestId("jobs-strip")).toContainText("report for North 12 2026-01-05 Weekly", { timeout: 60_000 });
  });
}
