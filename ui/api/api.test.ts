import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import * as api from "./index";
import type { CreateInputFieldRequest, SaveBatchRequest, SaveScheduleRequest } from "./types";

afterEach(removeFakeHost);

const scriptReq = { name: "Backup", description: "", code: "print(1)", group_name: "Daily" };
const fields: CreateInputFieldRequest[] = [
  {
    script_id: "s1",
    name: "folder",
    label: "Folder",
    field_type: "directory",
    required: true,
    sort_order: 0,
    timing: "runtime",
    multiple: false,
    integer_only: false,
  },
];
const batchReq: SaveBatchRequest = { name: "Morning", mode: "sequential", group_name: null, script_ids: ["a", "b"] };
const scheduleReq: SaveScheduleRequest = {
  name: "Nightly",
  script_id: "s1",
  batch_id: null,
  trigger_type: "cron",
  cron_expr: "0 3 * * *",
  interval_seconds: null,
  enabled: true,
  run_once_per_day: false,
  catch_up: true,
  startup_delay_sec: 10,
  runtime_prompt_mode: "queue",
};

type Row = [name: keyof typeof api, call: () => Promise<unknown>, cmd: string, args: Record<string, unknown>];

const rows: Row[] = [
  ["listScripts", () => api.listScripts(), "list_scripts", {}],
  ["getScript", () => api.getScript("s1"), "get_script", { id: "s1" }],
  ["createScript", () => api.createScript(scriptReq), "create_script", { req: scriptReq }],
  ["updateScript", () => api.updateScript({ id: "s1", ...scriptReq }), "update_script", { req: { id: "s1", ...scriptReq } }],
  ["deleteScript", () => api.deleteScript("s1"), "delete_script", { id: "s1" }],
  ["duplicateScript", () => api.duplicateScript("s1"), "duplicate_script", { id: "s1" }],
  ["toggleFavorite", () => api.toggleFavorite("s1"), "toggle_favorite", { id: "s1" }],
  ["reorderScripts", () => api.reorderScripts(["b", "a"]), "reorder_scripts", { ids: ["b", "a"] }],
  ["listInputFields", () => api.listInputFields("s1"), "list_input_fields", { scriptId: "s1" }],
  ["saveInputFields", () => api.saveInputFields("s1", fields), "save_input_fields", { scriptId: "s1", fields }],
  ["savePresetValues", () => api.savePresetValues("s1", { folder: "/tmp" }), "save_preset_values", { scriptId: "s1", values: { folder: "/tmp" } }],
  ["renameCategory", () => api.renameCategory("Old", "New"), "rename_category", { oldName: "Old", newName: "New" }],
  ["unsetCategory", () => api.unsetCategory("Old"), "unset_category", { name: "Old" }],
  ["deleteCategoryScripts", () => api.deleteCategoryScripts("Old"), "delete_category_scripts", { name: "Old" }],
  ["getSetting", () => api.getSetting("language"), "get_setting", { key: "language" }],
  ["setSetting", () => api.setSetting("language", "ja"), "set_setting", { key: "language", value: "ja" }],
  ["checkPathExists", () => api.checkPathExists("/tmp", true), "check_path_exists", { path: "/tmp", expectDir: true }],
  ["openPath", () => api.openPath("/tmp"), "open_path", { path: "/tmp" }],
  ["setBrowserChannel", () => api.setBrowserChannel("s1", "msedge"), "set_browser_channel", { id: "s1", channel: "msedge" }],
  ["setBrowserKeepOpen", () => api.setBrowserKeepOpen("s1", false), "set_browser_keep_open", { id: "s1", keepOpen: false }],
  ["checkBrowser", () => api.checkBrowser(), "check_browser", {}],
  ["listBatches", () => api.listBatches(), "list_batches", {}],
  ["createBatch", () => api.createBatch(batchReq), "create_batch", { req: batchReq }],
  ["updateBatch", () => api.updateBatch("b1", batchReq), "update_batch", { id: "b1", req: batchReq }],
  ["deleteBatch", () => api.deleteBatch("b1"), "delete_batch", { id: "b1" }],
  ["executeBatch", () => api.executeBatch("b1"), "execute_batch", { batchId: "b1" }],
  ["executeBatch", () => api.executeBatch("b1", { s1: { n: 2 } }), "execute_batch", { batchId: "b1", runtimeInputs: { s1: { n: 2 } } }],
  ["listSchedules", () => api.listSchedules(), "list_schedules", {}],
  ["createSchedule", () => api.createSchedule(scheduleReq), "create_schedule", { req: scheduleReq }],
  ["updateSchedule", () => api.updateSchedule("c1", scheduleReq), "update_schedule", { id: "c1", req: scheduleReq }],
  ["deleteSchedule", () => api.deleteSchedule("c1"), "delete_schedule", { id: "c1" }],
  ["setScheduleEnabled", () => api.setScheduleEnabled("c1", false), "set_schedule_enabled", { id: "c1", enabled: false }],
  ["runScheduleNow", () => api.runScheduleNow("c1"), "run_schedule_now", { id: "c1" }],
  ["previewCronNext", () => api.previewCronNext("*/5 * * * *"), "preview_cron_next", { expr: "*/5 * * * *", count: 3 }],
  ["previewCronNext", () => api.previewCronNext("*/5 * * * *", 0), "preview_cron_next", { expr: "*/5 * * * *", count: 0 }],
  ["setWindowOpacity", () => api.setWindowOpacity(0.85), "set_window_opacity", { opacity: 0.85 }],
  ["applyWindowOpacity", () => api.applyWindowOpacity("runner", 0.5), "apply_window_opacity", { windowLabel: "runner", opacity: 0.5 }],
  ["getAutostartEnabled", () => api.getAutostartEnabled(), "get_autostart_enabled", {}],
  ["setAutostartEnabled", () => api.setAutostartEnabled(true), "set_autostart_enabled", { enabled: true }],
  ["executeScript", () => api.executeScript("s1", { n: 1 }), "execute_script", { scriptId: "s1", inputs: { n: 1 }, pendingPromptId: null, source: null }],
  ["executeScript", () => api.executeScript("s1", {}, "p1", "runner"), "execute_script", { scriptId: "s1", inputs: {}, pendingPromptId: "p1", source: "runner" }],
  ["getRunningScripts", () => api.getRunningScripts(), "get_running_scripts", {}],
  ["cancelExecution", () => api.cancelExecution("s1"), "cancel_execution", { scriptId: "s1" }],
  ["getExecutionLogs", () => api.getExecutionLogs("s1"), "get_execution_logs", { scriptId: "s1" }],
  ["createDovexrun", () => api.createDovexrun("s1", "/tmp/a.dovexrun"), "create_dovexrun", { scriptId: "s1", savePath: "/tmp/a.dovexrun" }],
  ["getLaunchEntry", () => api.getLaunchEntry(), "get_launch_entry", {}],
  ["completeLaunchEntry", () => api.completeLaunchEntry("p1"), "complete_launch_entry", { pendingPromptId: "p1" }],
  ["requeueLaunchEntry", () => api.requeueLaunchEntry("p1"), "requeue_launch_entry", { pendingPromptId: "p1" }],
  ["listPendingPrompts", () => api.listPendingPrompts(), "list_pending_prompts", {}],
  ["openPendingPrompt", () => api.openPendingPrompt("p1"), "open_pending_prompt", { id: "p1" }],
  ["cancelPendingPrompt", () => api.cancelPendingPrompt("p1"), "cancel_pending_prompt", { id: "p1" }],
  ["startLsp", () => api.startLsp(), "start_lsp", {}],
  ["getCompletions", () => api.getCompletions("im", 1, 3), "get_completions", { code: "im", line: 1, column: 3 }],
  ["getHover", () => api.getHover("x", 2, 4), "get_hover", { code: "x", line: 2, column: 4 }],
  ["getDefinition", () => api.getDefinition("x", 3, 5), "get_definition", { code: "x", line: 3, column: 5 }],
  ["getSignature", () => api.getSignature("f(", 4, 6), "get_signature", { code: "f(", line: 4, column: 6 }],
  ["checkSyntax", () => api.checkSyntax("def"), "check_syntax", { code: "def" }],
  ["startCodegen", () => api.startCodegen("https://example.org", "s1"), "start_codegen", { url: "https://example.org", scriptId: "s1" }],
  ["cancelCodegen", () => api.cancelCodegen(), "cancel_codegen", {}],
  ["exportScript", () => api.exportScript("s1", "/tmp/a", true), "export_script", { id: "s1", path: "/tmp/a", includeDefaults: true }],
  ["exportScriptEncrypted", () => api.exportScriptEncrypted("s1", "/tmp/a", false, "pw"), "export_script_encrypted", { id: "s1", path: "/tmp/a", includeDefaults: false, password: "pw" }],
  ["exportCategory", () => api.exportCategory("Daily", "/tmp/c", true), "export_category", { category: "Daily", path: "/tmp/c", includeDefaults: true }],
  ["exportCategoryEncrypted", () => api.exportCategoryEncrypted("Daily", "/tmp/c", true, "pw"), "export_category_encrypted", { category: "Daily", path: "/tmp/c", includeDefaults: true, password: "pw" }],
  ["checkExportWarnings", () => api.checkExportWarnings("s1"), "check_export_warnings", { id: "s1" }],
  ["checkImport", () => api.checkImport("/tmp/a"), "check_import", { path: "/tmp/a" }],
  ["checkImport", () => api.checkImport("/tmp/a", "pw"), "check_import", { path: "/tmp/a", password: "pw" }],
  ["importScript", () => api.importScript("/tmp/a", "copy"), "import_script", { path: "/tmp/a", mode: "copy" }],
  ["importScript", () => api.importScript("/tmp/a", "overwrite", "pw"), "import_script", { path: "/tmp/a", mode: "overwrite", password: "pw" }],
  ["importBundle", () => api.importBundle("/tmp/b", ["o1"]), "import_bundle", { path: "/tmp/b", selectedOriginIds: ["o1"] }],
  ["importBundle", () => api.importBundle("/tmp/b", ["o1", "o2"], "Imported", "pw"), "import_bundle", { path: "/tmp/b", selectedOriginIds: ["o1", "o2"], overrideCategory: "Imported", password: "pw" }],
  ["importBundle", () => api.importBundle("/tmp/b", [], undefined, "pw"), "import_bundle", { path: "/tmp/b", selectedOriginIds: [], password: "pw" }],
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

  it("has a row for every command function", () => {
    const functions = Object.keys(api).filter((key) => typeof api[key as keyof typeof api] === "function");
    expect(functions).toHaveLength(64);
    expect(new Set(rows.map(([name]) => name))).toEqual(new Set(functions));
  });

  it("rejects with the core's text unchanged", async () => {
    installFakeHost(() => ({ ok: false, error: "Script not found" }));
    await expect(api.getScript("nope")).rejects.toBe("Script not found");
  });
});
