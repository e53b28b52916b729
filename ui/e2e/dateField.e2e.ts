// The date field of the runtime-input form against the real core: empty, it
// looks empty; its calendar closes on the next press elsewhere and lets that
// press and the keys after it through to the fields they were meant for.
import type { Locator, Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { scriptWithFields } from "./seed";

const texts = {
  en: { execute: "Execute", form: "Runtime Input", chooseDate: "Choose a date", required: "Required" },
  ja: { execute: "実行", form: "実行時入力", chooseDate: "日付を選ぶ", required: "未入力" },
} as const;

const PRINTER = [
  "import sys, json",
  'with open(sys.argv[1], encoding="utf-8") as f:',
  "    inputs = json.load(f)",
  'print("got " + "|".join([inputs["day"], inputs["user"], inputs["password"]]))',
].join("\n");

/** Whether the input shows its placeholder, drawn unlike typed text. */
const looksEmpty = (input: Locator) =>
  input.evaluate((element) => {
    const field = element as HTMLInputElement;
    const placeholder = getComputedStyle(field, "::placeholder").color;
    return field.value === "" && field.matches(":placeholder-shown") && placeholder !== getComputedStyle(field).color;
  });

// A press on the part of a field the calendar leaves free: its left end.
const pressLeftEnd = (field: Locator) => field.click({ position: { x: 8, y: 8 } });

async function openForm(page: Page, language: "en" | "ja") {
  const t = texts[language];
  await page.getByRole("button", { name: t.execute, exact: true }).first().click();
  const form = page.getByRole("dialog", { name: t.form });
  await expect(form.getByLabel("user")).toBeVisible();
  return form;
}

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test(`an empty date looks empty, and its calendar never swallows a click or keys (${language})`, async ({
    core,
    openWindow,
  }, testInfo) => {
    await core.call("set_setting", { key: "language", value: language });
    await core.call("set_setting", { key: "check_updates", value: "false" });
    await scriptWithFields(core, "Login", PRINTER, [
      { name: "day", field_type: "date" },
      { name: "user", field_type: "username" },
      { name: "password", field_type: "password" },
    ]);
    const page = await openWindow("/");
    const form = await openForm(page, language);
    const day = form.getByLabel("day");
    const user = form.getByLabel("user");
    const password = form.getByLabel("password");
    const calendar = page.getByTestId("calendar");

    // Empty: the placeholder in its own colour, and the form says the day is missing.
    expect(await looksEmpty(day)).toBe(true);
    await expect(form.getByText(t.required)).toHaveCount(3);

    // Opened, then a press on the user field: the calendar goes, the field takes the press and the keys.
    await form.getByRole("button", { name: t.chooseDate }).click();
    await expect(calendar).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`calendar-${language}.png`) });
    await pressLeftEnd(user);
    await expect(calendar).toHaveCount(0);
    await page.keyboard.type("alice");
    await expect(user).toHaveValue("alice");

    // The same for the password field, pressed while the calendar is open.
    await form.getByRole("button", { name: t.chooseDate }).click();
    await expect(calendar).toBeVisible();
    await pressLeftEnd(password);
    await page.keyboard.type("secret");
    await expect(password).toHaveValue("secret");
    await expect(calendar).toHaveCount(0);

    // Tab out of the open calendar's field: the keys go where the focus went.
    await form.getByRole("button", { name: t.chooseDate }).click();
    await expect(calendar).toBeVisible();
    await day.press("Tab");
    await page.keyboard.press("Tab");
    // Tab selects the field's text; typing goes after it.
    await page.keyboard.press("End");
    await page.keyboard.type("bob");
    await expect(user).toHaveValue("alicebob");
    await expect(calendar).toHaveCount(0);

    // Escape closes the calendar, not the form.
    await form.getByRole("button", { name: t.chooseDate }).click();
    await expect(calendar).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(calendar).toHaveCount(0);
    await expect(form).toBeVisible();

    // A day picked in the calendar, then one typed by hand in another form.
    await form.getByRole("button", { name: t.chooseDate }).click();
    const fifteenth = calendar.locator("[data-date$='-15']").first();
    const picked = (await fifteenth.getAttribute("data-date")) as string;
    await fifteenth.click();
    await expect(calendar).toHaveCount(0);
    await expect(day).toHaveValue(picked);
    await day.fill("2026/1/5");
    await day.blur();
    await expect(day).toHaveValue("2026-01-05");
    await expect(form.getByText(t.required)).toHaveCount(0);

    await form.getByRole("button", { name: t.execute, exact: true }).click();
    await expect(form).toHaveCount(0);
    await expect(page.getByText("got 2026-01-05|alicebob|secret")).toBeVisible({ timeout: 60_000 });
  });
}
