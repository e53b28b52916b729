// The code editor's paste from every clipboard source, and an edit that
// empties the code, which waits for the user's next action before it is saved.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";

interface Script {
  id: string;
  code: string;
}

const ORIGINAL = "print('keep me')\n";

async function openScript(core: HeadlessCore, openWindow: (url: string) => Promise<Page>) {
  const script = await core.call<Script>("create_script", {
    req: { name: "Paste target", description: "", code: ORIGINAL, group_name: null, script_type: null },
  });
  await core.call("set_setting", { key: "language", value: "en" });
  const page = await openWindow(`/script/${script.id}`);
  await expect(page.locator(".monaco-editor .view-lines")).toContainText("keep me", { timeout: 60_000 });
  return { page, script };
}

const storedCode = async (core: HeadlessCore, id: string) => (await core.call<Script>("get_script", { id })).code;
const editorText = (page: Page) => page.locator(".monaco-editor .view-lines");

test("a paste whose event carries no text takes the clipboard's text from the host", async ({ core, openWindow }, testInfo) => {
  const { page, script } = await openScript(core, openWindow);
  // A terminal's copy: the desktop offers it as UTF8_STRING only, and the web view's event comes empty.
  await core.call("headless:clipboard", { text: "print('from a terminal')" });
  await editorText(page).click();
  await page.keyboard.press("Control+End");
  await page.locator(".monaco-editor textarea").evaluate((area) => {
    area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: new DataTransfer(), bubbles: true, cancelable: true }));
  });
  await expect(editorText(page)).toContainText("print('from a terminal')");
  await expect.poll(() => storedCode(core, script.id)).toBe(`${ORIGINAL}print('from a terminal')`);
  // A paste that carries its text is the editor's own, as before.
  await page.locator(".monaco-editor textarea").evaluate((area) => {
    const data = new DataTransfer();
    data.setData("text/plain", "\n# pasted");
    area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await expect(editorText(page)).toContainText("# pasted");
  await expect(editorText(page)).not.toContainText("from a terminal')print('from a terminal");
  await page.screenshot({ path: testInfo.outputPath("editor-paste.png") });
});

test("emptying the code is not saved until the user acts again; Undo brings it back", async ({ core, openWindow }) => {
  const { page, script } = await openScript(core, openWindow);
  await editorText(page).click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await expect(editorText(page)).not.toContainText("keep me");
  // Leaving the page sends what waits; the emptied code does not go.
  await page.getByRole("button", { name: "Back" }).click();
  await expect(page.getByRole("row").filter({ hasText: "Paste target" })).toBeVisible();
  expect(await storedCode(core, script.id)).toBe(ORIGINAL);

  // Emptied again, then undone: the code is back and stays.
  await page.getByRole("row").filter({ hasText: "Paste target" }).dblclick();
  await expect(editorText(page)).toContainText("keep me", { timeout: 60_000 });
  await editorText(page).click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.press("Control+Z");
  await expect(editorText(page)).toContainText("keep me");

  // Emptied, then the user types: that is saved.
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.type("x = 1");
  await expect.poll(() => storedCode(core, script.id)).toBe("x = 1");
});
