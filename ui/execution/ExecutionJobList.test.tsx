import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { catalogue, initCatalogue } from "../i18n";
import type { HostMessage } from "../platform";
import { hostEmit, installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { ExecutionProvider, useExecution } from "./ExecutionContext";
import { ExecutionJobList } from "./ExecutionJobList";

initCatalogue("en");

let post: ReturnType<typeof installFakeHost>;
let consultSetting: string | null;
const written: string[] = [];

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  consultSetting = null;
  written.length = 0;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: (text: string) => (written.push(text), Promise.resolve()) },
  });
  post = installFakeHost((message: HostMessage) => {
    switch (message.cmd) {
      case "get_running_scripts":
        return { ok: true, value: [] };
      case "get_setting":
        return { ok: true, value: consultSetting };
      case "get_execution_logs":
        return { ok: true, value: [] };
      case "list_input_fields":
        return { ok: true, value: [{ name: "pw", field_type: "password" }] };
      case "cancel_execution":
        return { ok: true, value: null };
      default:
        return { ok: false, error: `unexpected ${message.cmd}` };
    }
  });
});

afterEach(removeFakeHost);

function Starter({ run }: { run: (state: ReturnType<typeof useExecution>) => void }) {
  const state = useExecution();
  useEffect(() => run(state), []); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}

function renderList(start: (state: ReturnType<typeof useExecution>) => void) {
  return render(
    <ExecutionProvider>
      <Starter run={start} />
      <ExecutionJobList collapsed={false} onToggleCollapsed={() => undefined} />
    </ExecutionProvider>,
  );
}

const sent = (cmd: string) => post.mock.calls.filter(([message]) => message.cmd === cmd);

describe("ExecutionJobList", () => {
  it("asks before closing a running tab; Cancel keeps tab and run, Stop cancels and closes", async () => {
    renderList((state) => state.markRunning("s1", "Report", "print(1)", "{}"));
    await screen.findByRole("tab", { name: /Report/ });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("tab", { name: /Report/ })).toBeTruthy();
    expect(sent("cancel_execution")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(screen.queryByRole("tab")).toBeNull());
    expect(sent("cancel_execution")[0]?.[0].args).toEqual({ scriptId: "s1" });
  });

  it("shows the output and, with the stored choice raw, copies the consult prompt at once with credentials hidden", async () => {
    consultSetting = "raw";
    renderList((state) => state.markRunning("s1", "Report", "print(1)", '{\n  "pw": "hunter2"\n}'));
    await screen.findByRole("tab", { name: /Report/ });
    act(() => hostEmit("execution-stderr", { scriptId: "s1", data: "Traceback (most recent call last)\n" }));
    act(() => hostEmit("execution-done", { scriptId: "s1", status: "error", message: "", fileChanges: null }));
    expect(screen.getByTestId("console-output").textContent).toContain("[ERR] Traceback");

    const consult = screen.getByRole("button", { name: /Consult/ });
    expect(consult.className).toContain("text-danger");
    fireEvent.click(consult);
    await waitFor(() => expect(written).toHaveLength(1));
    expect(written[0]).toContain('"pw": "****"');
    expect(written[0]?.startsWith(catalogue.t("console.errorPrompt"))).toBe(true);
    expect(await screen.findByText("Copied")).toBeTruthy();
  });

  it.each([
    ["the output", "en", () => screen.getByRole("button", { name: "Copy console output" }), "Could not copy to the clipboard"],
    ["the consult prompt", "ja", () => screen.getByRole("button", { name: /相談/ }), "クリップボードにコピーできませんでした"],
  ])("a copy of %s the clipboard refuses is said in the console's header (%s)", async (_, language, button, message) => {
    await catalogue.changeLanguage(language);
    consultSetting = "raw";
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error("denied")) },
    });
    document.execCommand = () => false;
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderList((state) => state.markRunning("s1", "Report", "print(1)", "{}"));
    act(() => hostEmit("execution-stdout", { scriptId: "s1", data: "done\n" }));
    act(() => hostEmit("execution-done", { scriptId: "s1", status: "success", message: "", fileChanges: null }));
    fireEvent.click(await waitFor(button));
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(logged).toHaveBeenCalledWith("Failed to copy:", expect.anything());
  });

  it("asks about privacy when no choice is stored and stores a ticked choice", async () => {
    renderList((state) => state.markRunning("s1", "Report", "print(1)", "{}"));
    act(() => hostEmit("execution-stdout", { scriptId: "s1", data: "/home/taro/out.csv\n" }));
    act(() => hostEmit("execution-done", { scriptId: "s1", status: "success", message: "", fileChanges: null }));
    fireEvent.click(await screen.findByRole("button", { name: /Consult/ }));
    fireEvent.click(await screen.findByLabelText("Auto-copy with chosen method next time"));
    post.mockClear();
    fireEvent.click(screen.getByRole("button", { name: "Copy masked (recommended)" }));
    await waitFor(() => expect(written).toHaveLength(1));
    expect(sent("set_setting")[0]?.[0].args).toEqual({ key: "dismiss_consult_privacy_warning", value: "masked" });
    expect(written[0]).toContain("/home/***/out.csv");
  });
});
