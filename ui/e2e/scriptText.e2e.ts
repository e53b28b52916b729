// The script page's name and description against the core's rules: the page
// never sends what the core refuses. A cleared name is not stored while the
// code typed meanwhile is, and the inputs take no more than the core stores.
import { expect, test } from "./fixtures";

// Monaco takes its time on a busy machine.
test.describe.configure({ timeout: 120_000 });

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
