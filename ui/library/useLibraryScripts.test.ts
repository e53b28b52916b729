import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Script, ScriptSummary } from "../api";
import type { HostMessage, HostReply } from "../platform/bridge";
import { hostEmit, installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { makeScript } from "./scriptFixture";
import { useLibraryScripts } from "./useLibraryScripts";

afterEach(removeFakeHost);

// A core whose answers to the list wait until the test lets them go.
function fakeCore(records: Map<string, Script>) {
  const lists: Array<() => void> = [];
  const calls = installFakeHost((message: HostMessage): HostReply | Promise<HostReply> => {
    switch (message.cmd) {
      case "list_script_summaries": {
        const answer = [...records.values()].map((script): ScriptSummary => {
          const summary: Partial<Script> = { ...script };
          delete summary.code;
          return summary as ScriptSummary;
        });
        return new Promise((resolve) => lists.push(() => resolve({ ok: true, value: answer })));
      }
      case "get_script": {
        const script = records.get((message.args as { id: string }).id);
        return script ? { ok: true, value: script } : { ok: false, error: "Script not found" };
      }
      case "toggle_favorite":
        return { ok: true, value: true };
      default:
        return { ok: true, value: null };
    }
  });
  const answerList = async () => {
    await waitFor(() => expect(lists.length).toBeGreaterThan(0));
    await act(async () => lists.shift()?.());
  };
  return { calls, answerList };
}

const names = (scripts: ScriptSummary[]) => scripts.map((script) => `${script.name}:${script.execution_count}:${script.favorite}`);

describe("the library follows changes made outside the page", () => {
  it("reads a script again when its run ends, wherever the run started, and learns of a script it did not have", async () => {
    const records = new Map([["a", makeScript("a", { name: "A", execution_count: 1 })]]);
    const core = fakeCore(records);
    const { result } = renderHook(() => useLibraryScripts());
    await core.answerList();
    expect(names(result.current.scripts)).toEqual(["A:1:false"]);

    // The runner window ran it; then a script made elsewhere ran.
    records.set("a", { ...records.get("a")!, execution_count: 2, last_status: "success" });
    records.set("n", makeScript("n", { name: "New", execution_count: 1 }));
    for (const scriptId of ["a", "n"]) {
      act(() => hostEmit("execution-done", { scriptId, status: "success", message: "", fileChanges: null }));
    }
    await waitFor(() => expect(names(result.current.scripts)).toEqual(["A:2:false", "New:1:false"]));
    expect(result.current.scripts[0]?.last_status).toBe("success");
  });

  it("a refresh shows a script created elsewhere, and a list read before the page's own change is read again", async () => {
    const records = new Map([["a", makeScript("a", { name: "A" })]]);
    const core = fakeCore(records);
    const { result } = renderHook(() => useLibraryScripts());
    await core.answerList();

    records.set("n", makeScript("n", { name: "New" }));
    act(() => result.current.refresh());
    // The star is set while the list is on its way: the list as read before it would undo it.
    act(() => result.current.toggleFavorite("a"));
    await waitFor(() => expect(names(result.current.scripts)).toEqual(["A:0:true"]));
    records.set("a", { ...records.get("a")!, favorite: true });
    await core.answerList();
    expect(names(result.current.scripts)).toEqual(["A:0:true"]);
    await core.answerList();
    expect(names(result.current.scripts)).toEqual(["A:0:true", "New:0:false"]);
    expect(core.calls.mock.calls.filter(([message]) => message.cmd === "list_script_summaries")).toHaveLength(3);
  });
});
