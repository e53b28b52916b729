import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import * as api from "./index";

// That every function names a command of the core with its argument keys is
// checked against the core's own list (commands.test.ts). Here: the arguments a
// function fills in or leaves out on its own.

afterEach(removeFakeHost);

type Row = [name: keyof typeof api, call: () => Promise<unknown>, cmd: string, args: Record<string, unknown>];

const rows: Row[] = [
  ["executeBatch", () => api.executeBatch("b1"), "execute_batch", { batchId: "b1" }],
  ["executeBatch", () => api.executeBatch("b1", { s1: { n: 2 } }), "execute_batch", { batchId: "b1", runtimeInputs: { s1: { n: 2 } } }],
  ["previewCronNext", () => api.previewCronNext("*/5 * * * *"), "preview_cron_next", { expr: "*/5 * * * *", count: 3 }],
  ["previewCronNext", () => api.previewCronNext("*/5 * * * *", 0), "preview_cron_next", { expr: "*/5 * * * *", count: 0 }],
  ["executeScript", () => api.executeScript("s1", { n: 1 }), "execute_script", { scriptId: "s1", inputs: { n: 1 }, pendingPromptId: null, source: null }],
  ["executeScript", () => api.executeScript("s1", {}, "p1", "runner"), "execute_script", { scriptId: "s1", inputs: {}, pendingPromptId: "p1", source: "runner" }],
  ["checkImport", () => api.checkImport("/tmp/a"), "check_import", { path: "/tmp/a" }],
  ["checkImport", () => api.checkImport("/tmp/a", "pw"), "check_import", { path: "/tmp/a", password: "pw" }],
  ["importScript", () => api.importScript("/tmp/a", "new"), "import_script", { path: "/tmp/a", mode: "new" }],
  ["importScript", () => api.importScript("/tmp/a", "update", "pw"), "import_script", { path: "/tmp/a", mode: "update", password: "pw" }],
  ["importBundle", () => api.importBundle("/tmp/b", ["o1"], null), "import_bundle", { path: "/tmp/b", selectedOriginIds: ["o1"], overrideCategory: null }],
  ["importBundle", () => api.importBundle("/tmp/b", ["o1", "o2"], "Imported", "pw"), "import_bundle", { path: "/tmp/b", selectedOriginIds: ["o1", "o2"], overrideCategory: "Imported", password: "pw" }],
];

describe("command client", () => {
  it.each(rows)("%s sends %#", async (_name, call, cmd, args) => {
    const value = { answer: cmd };
    const post = installFakeHost(() => ({ ok: true, value }));
    await expect(call()).resolves.toBe(value);
    expect(post).toHaveBeenCalledTimes(1);
    const sent = JSON.parse(JSON.stringify(post.mock.calls[0]?.[0]));
    expect(sent).toEqual({ cmd, args, window: "main" });
  });

  it("rejects with the core's text unchanged", async () => {
    installFakeHost(() => ({ ok: false, error: "Script not found" }));
    await expect(api.getScript("nope")).rejects.toBe("Script not found");
  });
});
