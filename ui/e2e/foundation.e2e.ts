import { expect, test } from "./fixtures";

// The library's title row names the view it starts in.
const libraryTitle = {
  en: "All Scripts",
  ja: "すべてのスクリプト",
};

test.describe("language at start", () => {
  const cases = [
    { locale: "ja-JP", stored: null, shown: "ja", storedAfter: "ja" },
    { locale: "de-DE", stored: null, shown: "en", storedAfter: "en" },
    { locale: "en-US", stored: "", shown: "en", storedAfter: "en" },
    { locale: "en-US", stored: "ja", shown: "ja", storedAfter: "ja" },
    { locale: "ja-JP", stored: "fr", shown: "en", storedAfter: "fr" },
  ] as const;
  for (const c of cases) {
    test(`${c.locale} with ${JSON.stringify(c.stored)} stored`, async ({ browser, core }) => {
      if (c.stored !== null) await core.call("set_setting", { key: "language", value: c.stored });
      const context = await browser.newContext({ locale: c.locale });
      const page = await context.newPage();
      await page.exposeFunction("__dovexRequest", (m: { cmd: string; args: unknown; window: string }) =>
        core.request(m.cmd, m.args ?? {}, m.window),
      );
      await page.addInitScript(() => {
        const w = window as unknown as Record<string, unknown>;
        w.webkit = {
          messageHandlers: {
            dovex: { postMessage: (m: unknown) => (w.__dovexRequest as (m: unknown) => Promise<unknown>)(m) },
          },
        };
      });
      await page.goto("/");
      await expect(page.getByRole("heading", { name: libraryTitle[c.shown] })).toBeVisible();
      expect(await core.call("get_setting", { key: "language" })).toBe(c.storedAfter);
      await context.close();
    });
  }
});

test("the frame in both languages", async ({ core, openWindow }, testInfo) => {
  for (const language of ["en", "ja"] as const) {
    await core.call("set_setting", { key: "language", value: language });
    const page = await openWindow("/");
    await expect(page.getByRole("heading", { name: libraryTitle[language] })).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`frame-${language}.png`) });
    await page.close();
  }
});

test("a theme re-colours the page at once", async ({ openWindow }) => {
  const page = await openWindow("/");
  await expect(
    page.getByRole("heading", { name: libraryTitle.en }).or(page.getByRole("heading", { name: libraryTitle.ja })),
  ).toBeVisible();
  const frameColours = () =>
    page.evaluate(() => {
      const frame = document.querySelector("#root > *") as HTMLElement;
      const style = getComputedStyle(frame);
      return style.backgroundColor;
    });
  expect(await frameColours()).toBe("rgb(10, 10, 10)");
  for (const [theme, background] of [
    ["snow", "rgb(255, 255, 255)"],
    ["nord", "rgb(46, 52, 64)"],
    ["no-such-theme", "rgb(10, 10, 10)"],
  ] as const) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    expect(await frameColours()).toBe(background);
  }
});

test("a command goes through the page to the core and back", async ({ core, openWindow }) => {
  await core.call("create_script", { req: { name: "From the core", description: "", code: "print(1)" } });
  const page = await openWindow("/");
  const answers = await page.evaluate(async () => {
    const bridge = (window as unknown as {
      webkit: { messageHandlers: { dovex: { postMessage: (m: unknown) => Promise<unknown> } } };
    }).webkit.messageHandlers.dovex;
    return [
      await bridge.postMessage({ cmd: "list_scripts", args: {}, window: "main" }),
      await bridge.postMessage({ cmd: "get_script", args: { id: "nope" }, window: "main" }),
    ];
  });
  expect((answers[0] as { value: Array<{ name: string }> }).value.map((s) => s.name)).toEqual(["From the core"]);
  expect(answers[1]).toEqual({ id: expect.anything(), ok: false, error: "Script not found" });
});

test("the running indicator follows the runs", async ({ core, openWindow }, testInfo) => {
  const script = await core.call<{ id: string }>("create_script", {
    req: { name: "Sleeper", description: "", code: "import time\ntime.sleep(30)\n" },
  });
  await core.call("execute_script", { scriptId: script.id, inputs: {} });
  const page = await openWindow("/");
  const indicator = page.getByText("Dovex Vibing...");
  await expect(indicator).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("running.png") });
  await core.call("cancel_execution", { scriptId: script.id });
  await expect(indicator).toBeHidden();
});

test("only the exact runner path shows the runner view", async ({ openWindow }) => {
  const runner = await openWindow("/runner?from=tray", "runner");
  await expect(runner.getByTestId("runner-page")).toBeVisible();
  await expect(runner.getByText(/not available yet|まだ利用できません/)).toHaveCount(0);
  const slashed = await openWindow("/runner/");
  await expect(slashed.locator("#root > *")).toHaveCSS("background-color", "rgb(10, 10, 10)");
});
