import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { appVersion, openUrl, restartApp } from "./app";
import { openDialog, saveDialog } from "./dialog";
import { installFakeHost, removeFakeHost } from "./fakeHost";
import { isPermissionGranted, requestPermission } from "./notification";
import { currentWindow, windowByLabel } from "./window";

afterEach(() => {
  removeFakeHost();
  vi.unstubAllGlobals();
});

const filters = [{ name: "Python", extensions: ["py"] }];

// File dialogs are titled in the interface language.
beforeAll(() => {
  initCatalogue("ja");
});

describe("host commands", () => {
  it.each([
    ["minimize", () => currentWindow().minimize(), "plugin:window|minimize", {}],
    ["toggle maximize", () => currentWindow().toggleMaximize(), "plugin:window|toggle_maximize", {}],
    ["close", () => currentWindow().close(), "plugin:window|close", {}],
    ["show", () => currentWindow().show(), "plugin:window|show", {}],
    ["hide", () => currentWindow().hide(), "plugin:window|hide", {}],
    ["focus", () => currentWindow().setFocus(), "plugin:window|set_focus", {}],
    ["is focused", () => currentWindow().isFocused(), "plugin:window|is_focused", {}],
    ["is maximized", () => currentWindow().isMaximized(), "plugin:window|is_maximized", {}],
    ["is minimized", () => currentWindow().isMinimized(), "plugin:window|is_minimized", {}],
    ["always on top", () => currentWindow().setAlwaysOnTop(true), "plugin:window|set_always_on_top", { value: true }],
    ["scale factor", () => currentWindow().scaleFactor(), "plugin:window|scale_factor", {}],
    ["start dragging", () => currentWindow().startDragging(), "plugin:window|start_dragging", {}],
    ["close another window", () => windowByLabel("runner").close(), "plugin:window|close", { label: "runner" }],
    [
      "another window on top",
      () => windowByLabel("runner").setAlwaysOnTop(false),
      "plugin:window|set_always_on_top",
      { label: "runner", value: false },
    ],
    [
      "open dialog",
      () => openDialog({ multiple: true, filters }),
      "plugin:dialog|open",
      { multiple: true, filters, title: "ファイルを選択（複数可）" },
    ],
    ["open dialog, no options", () => openDialog(), "plugin:dialog|open", { title: "ファイルを選択" }],
    ["folder dialog", () => openDialog({ directory: true }), "plugin:dialog|open", { directory: true, title: "フォルダーを選択" }],
    [
      "open dialog with its purpose",
      () => openDialog({ title: "インポート" }),
      "plugin:dialog|open",
      { title: "インポート" },
    ],
    [
      "save dialog",
      () => saveDialog({ defaultPath: "a.dovex" }),
      "plugin:dialog|save",
      { defaultPath: "a.dovex", title: "名前を付けて保存" },
    ],
    ["open url", () => openUrl("https://example.org"), "plugin:shell|open", { path: "https://example.org" }],
    ["version", () => appVersion(), "plugin:app|version", {}],
    ["restart", () => restartApp(), "plugin:process|restart", {}],
    ["request permission", () => requestPermission(), "plugin:notification|request_permission", {}],
  ])("%s", async (_case, call, cmd, args) => {
    const post = installFakeHost();
    window.__DOVEX_WINDOW__ = "main";
    await call();
    expect(post).toHaveBeenCalledTimes(1);
    expect(JSON.parse(JSON.stringify(post.mock.calls[0]?.[0]))).toEqual({ cmd, args, window: "main" });
  });

  it("names the window it acts on", () => {
    window.__DOVEX_WINDOW__ = "runner";
    expect(currentWindow().label).toBe("runner");
    expect(windowByLabel("main").label).toBe("main");
  });
});

describe("isPermissionGranted", () => {
  it.each([
    ["granted by the web view", { permission: "granted" }, false, true],
    ["denied by the web view", { permission: "denied" }, true, false],
    ["undecided: the host says yes", { permission: "default" }, true, true],
    ["undecided: the host says no", { permission: "default" }, false, false],
    ["no Notification at all", undefined, true, true],
  ])("%s", async (_case, notification, hostAnswer, expected) => {
    vi.stubGlobal("Notification", notification);
    const post = installFakeHost(() => ({ ok: true, value: hostAnswer }));
    await expect(isPermissionGranted()).resolves.toBe(expected);
    const asked = notification === undefined || notification.permission === "default";
    expect(post.mock.calls.map(([m]) => m.cmd)).toEqual(
      asked ? ["plugin:notification|is_permission_granted"] : [],
    );
  });
});
