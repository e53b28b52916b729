import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listScriptSummaries, type ScriptSummary } from "../api";
import { arrivedFirstScripts, firstScriptsSettled, requestFirstScripts, takeFirstScripts } from "./firstScripts";
import { useLibraryScripts } from "./useLibraryScripts";

vi.mock("../api", async (original) => ({ ...(await original<typeof import("../api")>()), listScriptSummaries: vi.fn() }));

const list = vi.mocked(listScriptSummaries);
const records = [{ id: "a", name: "A" }] as ScriptSummary[];

type Answer = { after: number; scripts: ScriptSummary[] } | { after: number; failure: string } | "never";

function answering(answer: Answer) {
  list.mockImplementation(() => {
    if (answer === "never") return new Promise(() => undefined);
    return new Promise((resolve, reject) =>
      setTimeout(() => ("failure" in answer ? reject(answer.failure) : resolve(answer.scripts)), answer.after),
    );
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  list.mockReset();
});

afterEach(() => {
  // Drops the early request; its failure is already handled where it was made.
  void takeFirstScripts();
  vi.useRealTimers();
});

describe("the library's early records", () => {
  it.each<[string, Answer, number, ScriptSummary[] | null]>([
    ["an answer within the wait", { after: 10, scripts: records }, 10, records],
    ["a failed answer within the wait", { after: 10, failure: "database is locked" }, 10, null],
    ["an answer slower than the wait", { after: 900, scripts: records }, 250, null],
    ["no answer at all", "never", 250, null],
  ])("%s", async (_case, answer, settledAt, arrived) => {
    answering(answer);
    requestFirstScripts();
    let settled = false;
    void firstScriptsSettled(250).then(() => (settled = true));

    await vi.advanceTimersByTimeAsync(settledAt - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    expect(arrivedFirstScripts()).toEqual(arrived);
  });

  it("asks once, is handed over once, and a later library asks anew", async () => {
    answering({ after: 5, scripts: records });
    requestFirstScripts();
    requestFirstScripts();
    await vi.advanceTimersByTimeAsync(5);

    const early = takeFirstScripts();
    expect(list).toHaveBeenCalledTimes(1);
    await expect(early).resolves.toEqual(records);
    expect(arrivedFirstScripts()).toBeNull();
    expect(takeFirstScripts()).toBeNull();
  });

  it("keeps nothing of an answer that comes after the hand-over", async () => {
    answering({ after: 50, scripts: records });
    requestFirstScripts();
    const early = takeFirstScripts();
    await vi.advanceTimersByTimeAsync(50);

    await expect(early).resolves.toEqual(records);
    expect(arrivedFirstScripts()).toBeNull();
  });

  it("does not wait without an early request", async () => {
    let settled = false;
    void firstScriptsSettled(250).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
    expect(list).not.toHaveBeenCalled();
  });
});

describe("the library page's records", () => {
  it.each<[string, boolean]>([
    ["the early records arrived before the first draw", true],
    ["the early request still under way at the first draw", false],
  ])("%s: one request in all", async (_case, arrivedFirst) => {
    answering({ after: 20, scripts: records });
    requestFirstScripts();
    if (arrivedFirst) await vi.advanceTimersByTimeAsync(20);

    const hook = renderHook(() => useLibraryScripts());
    expect(hook.result.current.loading).toBe(!arrivedFirst);
    await act(() => vi.advanceTimersByTimeAsync(20));

    expect(hook.result.current.scripts).toEqual(records);
    expect(hook.result.current.loading).toBe(false);
    expect(list).toHaveBeenCalledTimes(1);
  });

  it("asks anew when shown again", async () => {
    answering({ after: 0, scripts: records });
    requestFirstScripts();
    await vi.advanceTimersByTimeAsync(0);
    renderHook(() => useLibraryScripts()).unmount();

    const again = renderHook(() => useLibraryScripts());
    expect(again.result.current.loading).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(list).toHaveBeenCalledTimes(2);
  });
});
