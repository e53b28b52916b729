// The script page's name and description against the core's rules: the page
// never sends what the core refuses. A cleared name is not stored while the
// code typed meanwhile is, and the inputs take no more than the core stores.
// A script stored before those rules still saves; a save that fails as the
// page is left keeps the page and what was typed, and says why.
import { execFileSync } from "node:child_process";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { databaseOf, type HeadlessCore } from "./headless-core";

interface Script {
  id: string;
  name: string;
  description: string;
  code: string;
}

test("a cleared name keeps the stored one; a long description is cut at the limit", async ({ core, openWindow }) => {
  const script = await core.call<Script>("create_script", {
    req: { name: "Keeps its name", description: "", code: "print(1)\n", group_name: null, script_type: null },
  });
  await core.call("set_setting", { key: "language", value: "en" });
  const page = await openWindow(`/script/${script.id}`);
  const editor = page.locator(".monaco-editor .view-lines");
  await expect(editor).toContainText("print(1)", { timeout: 60_000 });
  const stored = () => core.call<Script>("get_script", { id: script.id });

  await page.getByRole("textbox", { name: "Script name" }).fill("");
  await editor.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("# typed while the name is blank");
  await expect.poll(async () => (await stored()).code).toContain("# typed while the name is blank");
  expect((await stored()).name).toBe("Keeps its name");
  await expect(page.getByText("Not saved:")).toHaveCount(0);

  await page.getByRole("textbox", { name: "Script name" }).fill("Renamed");
  await expect.poll(async () => (await stored()).name).toBe("Renamed");

  const description = page.getByRole("textbox", { name: "Description (optional)" });
  await description.fill("d".repeat(10_001));
  await expect(description).toHaveValue("d".repeat(10_000));
  await expect.poll(async () => (await stored()).description.length).toBe(10_000);
  await expect(page.getByText("Not saved:")).toHaveCount(0);
});

const leaveTexts = {
  en: {
    title: "Your changes could not be saved",
    reason: "The script could not be saved: Script not found after update",
    leave: "Leave without saving",
    cancel: "Cancel",
  },
  ja: {
    title: "変更を保存できませんでした",
    reason: "スクリプトを保存できませんでした: Script not found after update",
    leave: "保存せずに移動",
    cancel: "キャンセル",
  },
} as const;

async function openScript(core: HeadlessCore, openWindow: (url: string) => Promise<Page>, id: string, language: string) {
  await core.call("set_setting", { key: "language", value: language });
  const page = await openWindow(`/script/${id}`);
  const editor = page.locator(".monaco-editor .view-lines");
  await expect(editor).toContainText("print(1)", { timeout: 60_000 });
  return { page, editor };
}

async function typeAtEnd(page: Page, text: string) {
  await page.locator(".monaco-editor .view-lines").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

for (const language of ["en", "ja"] as const) {
  const t = leaveTexts[language];

  test(`a script an earlier version stored keeps the code typed before leaving (${language})`, async ({ core, openWindow }) => {
    const script = await core.call<Script>("create_script", {
      req: { name: "Old", description: "", code: "print(1)\n", group_name: null, script_type: null },
    });
    // As an earlier version stored it: a blank name, a description over today's limit.
    const description = "d".repeat(10_001);
    execFileSync("sqlite3", [
      databaseOf(core),
      `UPDATE scripts SET name = '', description = '${description}' WHERE id = '${script.id}';`,
    ]);
    const { page } = await openScript(core, openWindow, script.id, language);
    await typeAtEnd(page, "# typed before leaving");
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.getByTestId("script-page")).toHaveCount(0);
    const stored = await core.call<Script>("get_script", { id: script.id });
    expect(stored.code).toContain("# typed before leaving");
    expect(stored.name).toBe("");
    expect(stored.description).toBe(description);
  });

  test(`a save that fails as the page is left keeps the page and the typed code (${language})`, async ({
    core,
    openWindow,
  }, testInfo) => {
    const script = await core.call<Script>("create_script", {
      req: { name: "Gone", description: "", code: "print(1)\n", group_name: null, script_type: null },
    });
    const { page, editor } = await openScript(core, openWindow, script.id, language);
    // Removed meanwhile by another program on the same library: no save can succeed.
    await core.call("delete_script", { id: script.id });
    await typeAtEnd(page, "# typed before leaving");
    await page.getByRole("button", { name: "Back" }).click();
    const dialog = page.getByRole("dialog").filter({ hasText: t.title });
    await expect(dialog).toBeVisible();
    await expect(dialog).toContainText(t.reason);
    await page.screenshot({ path: testInfo.outputPath(`leave-not-saved-${language}.png`) });

    // Cancel stays, with the text as typed.
    await dialog.getByRole("button", { name: t.cancel }).click();
    await expect(dialog).toHaveCount(0);
    await expect(page.getByTestId("script-page")).toBeVisible();
    await expect(editor).toContainText("# typed before leaving");

    await page.getByRole("button", { name: "Back" }).click();
    await expect(dialog).toBeVisible();
    await dialog.getByRole("button", { name: t.leave }).click();
    await expect(page.getByTestId("script-page")).toHaveCount(0);
    await expect(dialog).toHaveCount(0);
  });
}
