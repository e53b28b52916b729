import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { HeadlessCore } from "./headless-core";

interface Script {
  id: string;
  name: string;
}

async function runFromList(core: HeadlessCore, openWindow: (url: string) => Promise<Page>, name: string, code: string) {
  const script = await core.call<Script>("create_script", {
    req: { name, description: "", code, group_name: null, script_type: null },
  });
  await core.call("set_setting", { key: "language", value: "en" });
  const page = await openWindow("/");
  await page
    .getByRole("table")
    .getByRole("row")
    .filter({ has: page.getByText(name, { exact: true }) })
    .getByRole("button", { name: "Execute" })
    .click();
  return { page, script };
}

// Lines as the host hands them over: many events per task, each a separate emit.
async function sendLines(page: Page, scriptId: string, from: number, to: number) {
  await page.evaluate(
    async ({ scriptId, from, to }) => {
      const bridge = (window as unknown as { __DOVEX__: { emit: (name: string, payload: unknown) => void } }).__DOVEX__;
      for (let sent = from; sent < to; ) {
        const end = Math.min(to, sent + 2_000);
        for (; sent < end; sent++) bridge.emit("execution-stdout", { scriptId, data: `line ${sent} of the output\n` });
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    },
    { scriptId, from, to },
  );
}

interface Seen {
  atEnd: boolean;
  top: number;
  laidOut: number;
  /** The numbers of the lines at the middle of the view. */
  middle: number[];
}

const seen = (page: Page) =>
  page.getByTestId("console-output").evaluate((output): Seen => {
    const box = output.getBoundingClientRect();
    const under = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    const numbers = [...(under?.textContent ?? "").matchAll(/line (\d+) of/g)].map((match) => Number(match[1]));
    return {
      atEnd: output.scrollHeight - output.scrollTop - output.clientHeight <= 8,
      top: output.scrollTop,
      laidOut: output.textContent?.length ?? 0,
      middle: numbers,
    };
  });

test("a console of 100,000 lines lays out only what is near the view, follows the end and copies everything", async ({
  core,
  openWindow,
  context,
}, testInfo) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const { page, script } = await runFromList(core, openWindow, "Printer", 'print("first line")');
  const output = page.getByTestId("console-output");
  await expect(output).toContainText("first line");

  await sendLines(page, script.id, 0, 100_000);
  await expect(output).toContainText("line 99999 of the output");
  const end = await seen(page);
  expect(end.atEnd).toBe(true);
  // The whole output is 2.5 MB of text; the page holds a few blocks of it.
  expect(end.laidOut).toBeLessThan(100_000);
  await expect(output).not.toContainText("line 10 of the output");
  await page.screenshot({ path: testInfo.outputPath("console-100000-end.png") });

  // The middle: the lines there are drawn, and new output leaves the view where it is.
  await output.evaluate((element) => (element.scrollTop = element.scrollHeight / 2));
  await expect.poll(async () => (await seen(page)).middle.length).toBeGreaterThan(0);
  const middle = await seen(page);
  expect(middle.middle.every((line) => line > 20_000 && line < 80_000)).toBe(true);
  await page.screenshot({ path: testInfo.outputPath("console-100000-middle.png") });
  await sendLines(page, script.id, 100_000, 101_000);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const after = await seen(page);
  expect(after.atEnd).toBe(false);
  expect(after.middle).toEqual(middle.middle);

  // Back at the end, the view follows the output again.
  await output.evaluate((element) => (element.scrollTop = element.scrollHeight));
  await expect.poll(async () => (await seen(page)).atEnd).toBe(true);
  await sendLines(page, script.id, 101_000, 102_000);
  await expect(output).toContainText("line 101999 of the output");
  await expect.poll(async () => (await seen(page)).atEnd).toBe(true);

  // Copy all has every line, though few are laid out.
  await output.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Copy all" }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText().then((text) => text.length))).toBeGreaterThan(2_000_000);
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  const expected = Array.from({ length: 102_000 }, (_, n) => `line ${n} of the output\n`).join("");
  expect(copied).toContain(expected);
});

test("long lines wrap inside the console", async ({ core, openWindow }, testInfo) => {
  const code = 'for n in range(30):\n    print(f"{n}: " + "a long wrapped word " * 40)';
  const { page } = await runFromList(core, openWindow, "Wide", code);
  const output = page.getByTestId("console-output");
  await expect(output).toContainText("29: a long wrapped word");
  const sizes = await output.evaluate((element) => ({ scroll: element.scrollWidth, client: element.clientWidth }));
  expect(sizes.scroll).toBeLessThanOrEqual(sizes.client);
  await expect.poll(async () => (await seen(page)).atEnd).toBe(true);
  await page.screenshot({ path: testInfo.outputPath("console-wrapped.png") });
});
