import type { Page } from "@playwright/test";

import { expect, test } from "./fixtures";

// The host's own commands, called by a page through the transport the desktop
// program gives it, pass the same access gate and answer as in that program.

interface Reply {
  ok: boolean;
  value?: unknown;
  error?: string;
}

function post(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<Reply> {
  return page.evaluate(
    ([cmd, args]) => {
      const w = window as unknown as {
        __DOVEX_WINDOW__: string;
        webkit: { messageHandlers: { dovex: { postMessage: (m: unknown) => Promise<Reply> } } };
      };
      return w.webkit.messageHandlers.dovex.postMessage({ cmd, args, window: w.__DOVEX_WINDOW__ });
    },
    [cmd, args] as const,
  );
}

test("host commands pass the gate of the window that calls", async ({ core, openWindow }) => {
  const main = await openWindow("/runner/");
  const other = await openWindow("/runner/", "other");
  const cases = [
    { page: main, cmd: "plugin:window|minimize", reply: { ok: true, value: null } },
    { page: main, cmd: "plugin:notification|request_permission", reply: { ok: true, value: "granted" } },
    { page: main, cmd: "plugin:window|maximize", reply: { ok: false, error: "Command plugin:window|maximize not allowed by ACL" } },
    { page: main, cmd: "plugin:window|title", reply: { ok: false, error: "Command plugin:window|title not found" } },
    { page: other, cmd: "plugin:window|minimize", reply: { ok: false, error: "Command plugin:window|minimize not allowed by ACL" } },
    { page: other, cmd: "list_scripts", reply: { ok: true, value: [] } },
  ];
  for (const c of cases) {
    expect(await post(c.page, c.cmd), c.cmd).toEqual({ id: expect.anything(), ...c.reply });
  }
  const windows = await core.call<Record<string, { operations: Array<{ name: string }> }>>("headless:windows");
  expect(windows.main?.operations.map((operation) => operation.name)).toEqual(["minimize"]);
  expect(windows.other?.operations).toEqual([]);
});

test("a file dialog answers what the test chose for the user", async ({ core, openWindow }) => {
  const page = await openWindow("/runner/", "runner");
  await core.call("headless:dialog", { paths: ["/data/in.csv"] });
  const filters = [{ name: "CSV", extensions: ["csv"] }];
  expect((await post(page, "plugin:dialog|open", { filters })).value).toBe("/data/in.csv");
  // Nothing chosen beforehand: the user cancelled.
  expect((await post(page, "plugin:dialog|save", { defaultPath: "out.dovex" })).value).toBeNull();
  const desktop = await core.call<{ dialogs: Array<Record<string, unknown>> }>("headless:desktop");
  expect(desktop.dialogs).toEqual([
    expect.objectContaining({ window: "runner", save: false, filters }),
    expect.objectContaining({ window: "runner", save: true, suggested_name: "out.dovex" }),
  ]);
});
