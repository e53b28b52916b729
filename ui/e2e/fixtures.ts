// Browser tests drive the built pages against the real core: each test gets a
// fresh dovex-headless, and each page is joined to it through the same
// transport the desktop program gives the page (window.webkit.messageHandlers
// .dovex and window.__DOVEX__.emit), so the shipped page has one transport.

import { test as base, type BrowserContext, type Page } from "@playwright/test";

import { HeadlessCore } from "./headless-core";

interface Fixtures {
  // Whether the first-start disclaimer counts as accepted when a page opens;
  // tests of what lies beneath it start past it, as a user does after day one.
  acceptDisclaimer: boolean;
  core: HeadlessCore;
  // Opens a page of the app as the window with that label.
  openWindow: (urlPath: string, label?: string) => Promise<Page>;
}

async function joinToCore(
  context: BrowserContext,
  page: Page,
  core: HeadlessCore,
  label: string,
  acceptDisclaimer: boolean,
) {
  if (acceptDisclaimer) {
    await page.addInitScript(() => localStorage.setItem("dovex:disclaimer-accepted-v1", "true"));
  }
  // Answers cross as JSON text parsed in the page, as the desktop program
  // delivers them: handed over as objects, a list of ten thousand scripts
  // takes seconds to cross.
  await page.exposeFunction("__dovexRequest", async (message: { cmd: string; args: unknown; window: string }) =>
    JSON.stringify(await core.request(message.cmd, message.args ?? {}, message.window ?? label)),
  );
  await page.addInitScript((windowLabel: string) => {
    const w = window as unknown as Record<string, unknown>;
    w.__DOVEX_WINDOW__ = windowLabel;
    w.webkit = {
      messageHandlers: {
        dovex: {
          postMessage: async (message: unknown) =>
            JSON.parse(await (w.__dovexRequest as (m: unknown) => Promise<string>)(message)) as unknown,
        },
      },
    };
  }, label);
  void context;
}

export const test = base.extend<Fixtures>({
  acceptDisclaimer: [true, { option: true }],
  core: async ({}, use) => {
    const core = new HeadlessCore();
    await use(core);
    await core.stop();
  },
  openWindow: async ({ acceptDisclaimer, context, core }, use) => {
    // The pages' own requests to the placeholder sites (the maker's version
    // file) fail as unresolvable without a name lookup; a test's own route,
    // added later, takes precedence.
    await context.route(/^https?:\/\/([^/]+\.)?invalid(:\d+)?\//, (route) => route.abort("namenotresolved"));
    const pages: Array<{ page: Page; label: string }> = [];
    // Events go to every window, or to the one the core names.
    core.onEvent((event) => {
      for (const { page, label } of pages) {
        if (event.window !== null && event.window !== label) continue;
        void page
          .evaluate(
            ([name, payload]) =>
              (window as unknown as { __DOVEX__?: { emit: (n: string, p: unknown) => void } }).__DOVEX__?.emit(
                name as string,
                payload,
              ),
            [event.event, event.payload] as const,
          )
          .catch(() => undefined);
      }
    });
    await use(async (urlPath: string, label = "main") => {
      // The page's window exists as the desktop program's would ("main" always does).
      await core.call("headless:open_window", { label });
      const page = await context.newPage();
      await joinToCore(context, page, core, label, acceptDisclaimer);
      pages.push({ page, label });
      await page.goto(urlPath);
      return page;
    });
  },
});

export { expect } from "@playwright/test";
