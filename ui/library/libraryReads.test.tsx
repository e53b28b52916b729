// The library page holds its scripts without their code: it lists them with
// the summaries command, and what needs a script's code reads it when needed.
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { ScriptSummary } from "../api";
import type { HostMessage } from "../platform/bridge";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { ExecutionProvider, useRuns } from "../execution";
import { makeScript } from "./scriptFixture";
import { useLibraryScripts } from "./useLibraryScripts";
import { useScriptRun } from "./useScriptRun";

const STORED_CODE = "print('saved in the editor')\n";
const stored = makeScript("a", { name: "Report", description: "Monthly", group_name: "Work", code: STORED_CODE });
const listed: ScriptSummary = Object.fromEntries(Object.entries(stored).filter(([key]) => key !== "code")) as ScriptSummary;

// The core as the library sees it: one script, listed without its code.
function core() {
  return installFakeHost((message: HostMessage) => {
    switch (message.cmd) {
      case "list_script_summaries":
        return { ok: true, value: [listed] };
      case "get_script":
        return { ok: true, value: stored };
      case "update_script":
        return { ok: true, value: { ...stored, ...(message.args.req as object) } };
      case "list_input_fields":
      case "get_running_scripts":
        return { ok: true, value: [] };
      case "execute_script":
        return { ok: true, value: "job-1" };
    }
    return { ok: false, error: `unexpected ${message.cmd}` };
  });
}

const commandsOf = (post: ReturnType<typeof installFakeHost>) => post.mock.calls.map(([message]) => message.cmd);

afterEach(removeFakeHost);

describe("the library's scripts", () => {
  it("are read as summaries, never as the whole records with their code", async () => {
    const post = core();
    const { result } = renderHook(() => useLibraryScripts());
    await act(async () => undefined);
    expect(result.current.loading).toBe(false);
    expect(result.current.scripts).toEqual([listed]);
    expect(commandsOf(post)).toEqual(["list_script_summaries"]);
  });

  it("moved to a category keep their stored name, description and code", async () => {
    const post = core();
    const { result } = renderHook(() => useLibraryScripts());
    await act(async () => undefined);
    await act(async () => result.current.moveToCategory(result.current.scripts[0]!, "Home"));
    await act(async () => undefined);
    const update = post.mock.calls.map(([message]) => message).find((message) => message.cmd === "update_script");
    expect(update?.args).toEqual({
      req: { id: "a", name: "Report", description: "Monthly", code: STORED_CODE, group_name: "Home" },
    });
    expect(result.current.scripts[0]?.group_name).toBe("Home");
    expect(result.current.failure).toBeNull();
  });

  it("run from the list give the run's tab the stored code", async () => {
    core();
    const wrapper = ({ children }: { children: ReactNode }) => <ExecutionProvider>{children}</ExecutionProvider>;
    const { result } = renderHook(
      () => ({ run: useScriptRun(() => undefined, () => listed), runs: useRuns() }),
      { wrapper },
    );
    await act(async () => result.current.run.run("a"));
    await act(async () => undefined);
    expect(result.current.run.startFailure).toBeNull();
    expect(result.current.runs.jobs.map((job) => [job.scriptId, job.code])).toEqual([["a", STORED_CODE]]);
  });
});
