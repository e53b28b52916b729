import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cancelExecution, checkSyntax, executeScript, getRunningScripts } from "../../api";
import type { Script } from "../../api/types";
import { consoleText, ExecutionProvider, useExecution } from "../../execution";
import { makeField } from "../../fields/testing";
import { hostEmit, installFakeKeyHost, removeFakeHost } from "../../platform/fakeHost";
import { catalogue, initCatalogue } from "../../i18n";
import { useRunFlow, type RunFlowInput } from "./useRunFlow";

vi.mock("../../api", async (original) => ({
  ...(await original<typeof import("../../api")>()),
  checkSyntax: vi.fn(),
  executeScript: vi.fn(),
  cancelExecution: vi.fn(),
  getRunningScripts: vi.fn(),
}));

initCatalogue("en");

const syntax = vi.mocked(checkSyntax);
const execute = vi.mocked(executeScript);
const cancel = vi.mocked(cancelExecution);

// What happened, in order, across the page's saves and the core.
let calls: string[] = [];

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  calls = [];
  vi.mocked(getRunningScripts).mockReset().mockResolvedValue([]);
  syntax.mockReset().mockImplementation(async () => {
    calls.push("check_syntax");
    return null;
  });
  execute.mockReset().mockImplementation(async () => {
    calls.push("execute_script");
    return "run-1";
  });
  cancel.mockReset().mockResolvedValue(undefined);
});
afterEach(() => vi.restoreAllMocks());

const script = { id: "s1", name: "S", script_type: "standard", group_name: null } as Script;

/** The page's saves; `failure` is why storing the code fails, null when it is stored. */
function saves(failure: string | null = null) {
  return {
    saveNow: vi.fn(async (draft: { code: string }) => {
      calls.push(`update_script ${draft.code}`);
      return failure;
    }),
    flushPresets: vi.fn(async () => {
      calls.push("save_preset_values");
    }),
  };
}

function mount(overrides: Partial<RunFlowInput> = {}) {
  const input: RunFlowInput = {
    script,
    fields: [makeField({ name: "a", label: "a", default_value: "1" })],
    values: { a: "1" },
    draft: () => ({ name: "S", description: "", code: "print(1)" }),
    canRun: true,
    saves: saves(),
    ...overrides,
  };
  const wrapper = ({ children }: { children: ReactNode }) => <ExecutionProvider>{children}</ExecutionProvider>;
  const view = renderHook(() => ({ flow: useRunFlow(input), execution: useExecution() }), { wrapper });
  return { ...view, input };
}

describe("a run", () => {
  it("stores the code on the screen before it executes, after the syntax check and the preset flush", async () => {
    const { result } = mount({ draft: () => ({ name: "S", description: "", code: "print(2)" }) });
    await act(() => result.current.flow.run());
    expect(calls).toEqual(["check_syntax", "save_preset_values", "update_script print(2)", "execute_script"]);
    expect(execute).toHaveBeenCalledWith("s1", {}, null, null);
    const job = result.current.execution.jobs[0];
    expect(job?.inputSnapshot).toBe('{\n  "a": "1"\n}');
    expect(result.current.execution.runningScripts.has("s1")).toBe(true);
  });

  it("checks, stores and runs the keys typed before Execute that were still on their way", async () => {
    const host = installFakeKeyHost();
    let code = "print(1";
    const edit = (event: KeyboardEvent) => void (code += event.key);
    window.addEventListener("keydown", edit);
    try {
      const { result } = mount({ draft: () => ({ name: "S", description: "", code }) });
      host.type("2", ")");
      const running = act(() => result.current.flow.run());
      host.deliver();
      await running;
      expect(syntax).toHaveBeenCalledWith("print(12)");
      expect(calls).toEqual(["check_syntax", "save_preset_values", "update_script print(12)", "execute_script"]);
    } finally {
      window.removeEventListener("keydown", edit);
      removeFakeHost();
    }
  });

  it("does not start when the code could not be stored", async () => {
    const { result } = mount({ saves: saves("database is locked") });
    await act(() => result.current.flow.run());
    expect(execute).not.toHaveBeenCalled();
    expect(result.current.execution.runningScripts.has("s1")).toBe(false);
  });

  it("shows a syntax error in the script's console and starts nothing", async () => {
    syntax.mockResolvedValueOnce({ line: 4, message: "invalid syntax" });
    const { result, input } = mount();
    await act(() => result.current.flow.run());
    expect(execute).not.toHaveBeenCalled();
    expect(input.saves.flushPresets).not.toHaveBeenCalled();
    const { consoleSegments, activeJobId, jobs } = result.current.execution;
    expect(consoleSegments.s1?.map((segment) => segment.type)).toEqual(["text"]);
    expect(consoleText(consoleSegments.s1)).toBe("[Syntax Error] Line 4: invalid syntax\n");
    expect(jobs.find((job) => job.id === activeJobId)?.scriptId).toBe("s1");
  });

  it("goes on when the syntax check itself fails", async () => {
    syntax.mockRejectedValueOnce("Failed to start Python");
    const { result } = mount();
    await act(() => result.current.flow.run());
    expect(execute).toHaveBeenCalledTimes(1);
  });

  it("asks for runtime values first, and a cancelled form runs nothing", async () => {
    const fields = [makeField({ name: "a", timing: "preset" }), makeField({ name: "b", timing: "runtime" })];
    const { result } = mount({ fields });
    await act(() => result.current.flow.run());
    expect(result.current.flow.runtimeOpen).toBe(true);
    expect(execute).not.toHaveBeenCalled();
    act(() => result.current.flow.cancelRuntime());
    expect(result.current.flow.runtimeOpen).toBe(false);
    expect(execute).not.toHaveBeenCalled();

    await act(() => result.current.flow.run());
    await act(async () => result.current.flow.submitRuntime({ b: "typed" }));
    expect(execute).toHaveBeenCalledWith("s1", { b: "typed" }, null, null);
    expect(result.current.execution.jobs[0]?.inputSnapshot).toBe('{\n  "a": "1",\n  "b": "typed"\n}');
  });

  const refusals: Array<[string, () => RunFlowInput["saves"], string, string]> = [
    ["the code cannot be stored", () => saves("database is locked"),
      "The run did not start: the script could not be saved (database is locked).",
      "実行を開始できませんでした。スクリプトを保存できませんでした（database is locked）。"],
    ["the core refuses the run", () => {
      execute.mockRejectedValueOnce("This script is already running");
      return saves();
    }, "The run did not start: This script is already running", "実行を開始できませんでした: This script is already running"],
  ];

  it.each(refusals)("when %s after the form was sent, the form stays with the values and says why", async (_, makeSaves, en, ja) => {
    for (const [language, expected] of [["en", en], ["ja", ja]] as const) {
      await catalogue.changeLanguage(language);
      const fields = [makeField({ name: "b", timing: "runtime" })];
      const { result, unmount } = mount({ fields, saves: makeSaves() });
      await act(() => result.current.flow.run());
      let answer: string | null = null;
      await act(async () => {
        answer = await result.current.flow.submitRuntime({ b: "typed" });
      });
      expect(answer).toBe(expected);
      expect(result.current.flow.runtimeOpen).toBe(true);
      expect(result.current.execution.runningScripts.has("s1")).toBe(false);
      unmount();
    }
  });

  it.each(refusals)("when %s without a form, the script's console says why", async (_, makeSaves, en) => {
    const { result } = mount({ saves: makeSaves() });
    await act(() => result.current.flow.run());
    const { consoleSegments, activeJobId, jobs, runningScripts } = result.current.execution;
    expect(consoleText(consoleSegments.s1)).toBe(`${en}\n`);
    expect(jobs.find((job) => job.id === activeJobId)?.scriptId).toBe("s1");
    expect(runningScripts.has("s1")).toBe(false);
  });

  it("closes the form once the run started", async () => {
    const { result } = mount({ fields: [makeField({ name: "b", timing: "runtime" })] });
    await act(() => result.current.flow.run());
    await act(async () => {
      expect(await result.current.flow.submitRuntime({ b: "typed" })).toBeNull();
    });
    expect(result.current.flow.runtimeOpen).toBe(false);
  });

  it("is marked stopped when the core refuses it", async () => {
    execute.mockRejectedValueOnce("This script is already running");
    const { result } = mount();
    await act(() => result.current.flow.run());
    expect(result.current.execution.runningScripts.has("s1")).toBe(false);
  });

  it("does nothing while there are problems", async () => {
    const { result } = mount({ canRun: false });
    await act(() => result.current.flow.run());
    expect(calls).toEqual([]);
  });
});

describe("keys", () => {
  // The code editor's text area: like the editor, it handles these keys and
  // keeps them from rising to the window.
  let editorInput: HTMLTextAreaElement;
  beforeEach(() => {
    editorInput = document.createElement("textarea");
    editorInput.addEventListener("keydown", (event) => event.stopPropagation());
    document.body.append(editorInput);
  });
  afterEach(() => editorInput.remove());

  let target: EventTarget = window;
  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent("keydown", { ...init, cancelable: true, bubbles: true });
    act(() => {
      target.dispatchEvent(event);
    });
    return event;
  };

  it.each([
    ["the page", () => window],
    ["the code editor", () => editorInput],
  ])("with the focus on %s, Ctrl+Enter runs, Escape stops only a running script", async (_, focus) => {
    target = focus();
    const { result } = mount();
    expect(press({ key: "Escape" }).defaultPrevented).toBe(false);
    expect(cancel).not.toHaveBeenCalled();
    expect(press({ key: "Enter", metaKey: true }).defaultPrevented).toBe(false);
    await act(async () => undefined);
    expect(execute).not.toHaveBeenCalled();

    expect(press({ key: "Enter", ctrlKey: true }).defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(execute).toHaveBeenCalledTimes(1));
    await vi.waitFor(() => expect(result.current.flow.running).toBe(true));

    expect(press({ key: "Enter", ctrlKey: true }).defaultPrevented).toBe(true);
    await act(async () => undefined);
    expect(execute).toHaveBeenCalledTimes(1);
    expect(press({ key: "Escape" }).defaultPrevented).toBe(true);
    expect(cancel).toHaveBeenCalledWith("s1");
  });

  it("a stop keeps the run's output and says, once the run has ended, that the user stopped it", async () => {
    target = window;
    const { result } = mount();
    await act(() => result.current.flow.run());
    act(() => hostEmit("execution-stdout", { scriptId: "s1", data: "working\n" }));
    await act(async () => result.current.flow.stop());
    expect(cancel).toHaveBeenCalledWith("s1");
    act(() => hostEmit("execution-done", { scriptId: "s1", status: "error" }));
    await vi.waitFor(() => {
      const text = consoleText(result.current.execution.consoleSegments.s1);
      expect(text).toContain("working\n");
      expect(text).toContain("Stopped by the user.");
    });
  });

  it("a stop the core refuses is said in the script's console, in the chosen language", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    target = window;
    const { result } = mount();
    await act(() => result.current.flow.run());
    for (const [language, line] of [["en", "[Stop failed] no such run\n"], ["ja", "[停止できませんでした] no such run\n"]]) {
      await catalogue.changeLanguage(language as string);
      cancel.mockRejectedValueOnce("no such run");
      await act(async () => result.current.flow.stop());
      await vi.waitFor(() => expect(consoleText(result.current.execution.consoleSegments.s1)).toContain(line));
    }
  });
});
