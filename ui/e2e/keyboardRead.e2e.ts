import { expect, test } from "./fixtures";

// A run has no keyboard: a script that calls input() fails, and its console
// says why under the traceback, in the chosen language.

const hints = {
  en: "This script read from the keyboard (input())",
  ja: "このスクリプトはキーボードから読み取ろうとしました",
};

for (const language of ["en", "ja"] as const) {
  test(`a script that reads the keyboard is told where values come from (${language})`, async ({ core, openWindow }, testInfo) => {
    await core.call("create_script", {
      req: { name: "Asker", description: "", code: "name = input('Name: ')\nprint(name)\n", group_name: null, script_type: null },
    });
    await core.call("set_setting", { key: "language", value: language });
    const page = await openWindow("/");
    await page.getByRole("row").filter({ hasText: "Asker" }).getByRole("button").first().click();
    const hint = page.getByText(hints[language]);
    await expect(hint.first()).toBeVisible({ timeout: 60_000 });
    await expect(page.getByText(/sys\.argv\[1\]/).first()).toBeVisible();
    // Below the traceback's last line.
    const text = (await hint.first().textContent()) ?? "";
    expect(text.indexOf(hints[language])).toBeGreaterThan(text.indexOf("EOFError: EOF when reading a line"));
    expect(text.indexOf("EOFError: EOF when reading a line")).toBeGreaterThan(-1);
    await page.screenshot({ path: testInfo.outputPath(`keyboard-hint-${language}.png`) });
  });
}
