import { act, renderHook, waitFor } from "@testing-library/react";
import { StrictMode, type ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getRunningScripts } from "../api";
import { hostEmit, joined } from "../platform/fakeHost";
import { ExecutionProvider, useExecution, useRuns } from "./ExecutionContext";
import { consoleText } from "./executionState";

// The event names are the real ones.
vi.mock("../api", async (original) => ({
  ...(await original<typeof import("../api")>()),
  getRunningScripts: vi.fn(),
}));

const listed = vi.mocked(getRunningScripts);
const wrapper = ({ children }: { children: ReactNode }) => <ExecutionProvider>{children}</ExecutionProvider>;
const running = (state: { current: { runningScripts: ReadonlySet<string> } }) => [...state.current.runningScripts].sort();

beforeEach(() => {
  listed.mockReset();
});

describe("ExecutionProvider", () => {
  it("starts from the core's list and drops a script when its run is done", async () => {
    listed.mockResolvedValue(["a", "b"]);
    const { result } = renderHook(useExecution, { wrapper });
    await waitFor(() => expect(running(result)).toEqual(["a", "b"]));

    act(() => hostEmit("execution-done", { scriptId: "a", status: "success" }));
    act(() => hostEmit("execution-done", { scriptId: "zzz", status: "error" }));

    expect(running(result)).toEqual(["b"]);
  });

  it("adds and removes runs the pages start and stop", async () => {
    listed.mockResolvedValue([]);
    const { result } = renderHook(useExecution, { wrapper });
    await act(async () => undefined);

    act(() => result.current.markRunning("x"));
    act(() => result.current.markRunning("y"));
    act(() => result.current.markStopped("x"));

    expect(running(result)).toEqual(["y"]);
  });

  it("does not bring back a run that ended while the first list was on its way", async () => {
    let answer: (ids: string[]) => void = () => undefined;
    listed.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const { result } = renderHook(useExecution, { wrapper });

    act(() => result.current.markRunning("new"));
    act(() => hostEmit("execution-done", { scriptId: "old" }));
    await act(async () => answer(["old", "other"]));

    expect(running(result)).toEqual(["new", "other"]);
  });

  it("starts empty when the list cannot be read", async () => {
    listed.mockRejectedValue("Dovex host is not available");
    const { result } = renderHook(useExecution, { wrapper });
    await act(async () => undefined);
    expect(running(result)).toEqual([]);
  });

  it("hears each event once under StrictMode's double mount", async () => {
    listed.mockResolvedValue([]);
    const strict = ({ children }: { children: ReactNode }) => (
      <StrictMode>
        <ExecutionProvider>{children}</ExecutionProvider>
      </StrictMode>
    );
    const { result } = renderHook(useExecution, { wrapper: strict });
    await act(async () => undefined);
    act(() => result.current.markRunning("s", "S", "code", "{}", "browser"));
    act(() => hostEmit("execution-stdout", { scriptId: "s", data: "line\n" }));
    act(() => hostEmit("execution-stderr", { scriptId: "s", data: "err\n" }));
    // Output is applied with the next frame.
    await waitFor(() => expect(consoleText(result.current.consoleSegments.s)).toBe("line\n[ERR] err\n"));
    expect(result.current.jobs).toMatchObject([{ scriptName: "S", scriptType: "browser", status: "running" }]);
  });

  it("applies lines once per frame, in order, and a run's end after the lines that came before it", async () => {
    listed.mockResolvedValue([]);
    const { result } = renderHook(useExecution, { wrapper });
    await act(async () => undefined);
    act(() => result.current.markRunning("s", "S"));
    const lines = Array.from({ length: 10_000 }, (_, n) => `line ${n}\n`);
    const changes = [{ folder: "/out", changes: [] }];
    const payloads = lines.map((data) => ({ scriptId: "s", data }));

    // The first lines as single payloads, the rest as the host sends a run's lines.
    act(() => window.__DOVEX__?.emitRuns(["execution-stdout", payloads.slice(0, 4_000)]));
    expect(consoleText(result.current.consoleSegments.s)).toBe("");
    await waitFor(() => expect(consoleText(result.current.consoleSegments.s)).toBe(lines.slice(0, 4_000).join("")));

    // The end comes in the same batch as the last lines, before their frame.
    act(() =>
      window.__DOVEX__?.emitRuns([
        "execution-stdout",
        { base: { scriptId: "s" }, key: "data", ...joined(lines.slice(4_000)) },
        "execution-done",
        [{ scriptId: "s", status: "success", message: "", fileChanges: JSON.stringify(changes) }],
      ]),
    );
    const segments = result.current.consoleSegments.s;
    expect(segments?.map((segment) => segment.type)).toEqual(["text", "file_changes"]);
    expect(consoleText(segments)).toBe(lines.join(""));
    expect(segments?.[1]).toEqual({ type: "file_changes", data: changes });
    expect(result.current.jobs).toMatchObject([{ scriptId: "s", status: "success" }]);
  });

  it("shows a line that names an earlier run with that run, also among a run of such lines", async () => {
    listed.mockResolvedValue([]);
    const { result } = renderHook(useExecution, { wrapper });
    await act(async () => undefined);
    const started = (executionId: string) => ({ scriptId: "s", scriptName: "S", executionId, source: "manual" });
    act(() => result.current.markRunning("s", "S"));
    act(() => hostEmit("execution-started", started("run-1")));
    act(() => hostEmit("execution-stdout", { scriptId: "s", data: "first\n" }));
    act(() => hostEmit("execution-done", { scriptId: "s", status: "success", message: "", fileChanges: null }));
    act(() => result.current.markRunning("s", "S"));
    act(() => hostEmit("execution-started", started("run-2")));

    // As the host sends alike payloads: run 2's lines, then run 1's two.
    act(() =>
      window.__DOVEX__?.emitRuns([
        "execution-stdout",
        { base: { scriptId: "s" }, key: "data", ...joined(["second\n"]) },
        "execution-stdout",
        { base: { scriptId: "s", executionId: "run-1" }, key: "data", ...joined(["kept\n", "also\n"]) },
        "execution-stderr",
        [{ scriptId: "s", executionId: "run-1", data: "left\n" }],
        "execution-stdout",
        [{ scriptId: "s", data: "more\n" }],
      ]),
    );
    await waitFor(() =>
      expect(consoleText(result.current.consoleSegments.s)).toBe(
        "first\nkept\nalso\n[ERR] left\n\n--- re-run ---\n\nsecond\nmore\n",
      ),
    );
  });

  it("keeps the runs' value while a run only prints, so their readers are not drawn per frame", async () => {
    listed.mockResolvedValue([]);
    const { result } = renderHook(() => ({ runs: useRuns(), consoles: useExecution().consoleSegments }), { wrapper });
    await act(async () => undefined);
    act(() => result.current.runs.markRunning("s", "S"));
    const runs = result.current.runs;
    for (const line of ["one\n", "two\n[ERR] x\n", "three\n"]) {
      act(() => hostEmit("execution-stdout", { scriptId: "s", data: line }));
      await waitFor(() => expect(consoleText(result.current.consoles.s)).toContain(line));
      expect(result.current.runs).toBe(runs);
    }
    act(() => hostEmit("execution-done", { scriptId: "s", status: "success" }));
    expect(result.current.runs).not.toBe(runs);
    expect(result.current.runs.runningScripts.has("s")).toBe(false);
  });

  it("refuses to be read outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(useExecution)).toThrow("useExecution must be used within ExecutionProvider");
  });

  it("when a batch ends, its scripts the core no longer runs stop being shown as running", async () => {
    listed.mockResolvedValue([]);
    const { result } = renderHook(useExecution, { wrapper });
    await act(async () => undefined);
    const items = ["p", "q", "r"].map((id) => ({ script_id: id, script_name: id.toUpperCase() }));
    act(() => result.current.markBatchRunning("b", "Seq", "sequential", items));
    act(() => hostEmit("batch-progress", { batchId: "b", status: "running", scriptName: "P", scriptId: "p", current: 1, total: 3, mode: "sequential" }));
    expect(running(result)).toEqual(["p", "q", "r"]);

    // The user started r on its own meanwhile; the batch stops at p.
    listed.mockResolvedValue(["r"]);
    act(() => hostEmit("batch-progress", { batchId: "b", status: "error", current: 1, total: 3, mode: "sequential" }));
    await waitFor(() => expect(running(result)).toEqual(["r"]));
  });

  it("a batch the core refused ends its tab and its scripts", async () => {
    listed.mockResolvedValue([]);
    const { result } = renderHook(useExecution, { wrapper });
    await act(async () => undefined);
    act(() => result.current.markBatchRunning("b", "Seq", "sequential", [{ script_id: "p", script_name: "P" }]));
    act(() => result.current.markBatchStopped("b"));
    expect(running(result)).toEqual([]);
    expect(result.current.jobs).toMatchObject([{ isBatch: true, scriptId: "b", status: "error" }]);
  });
});
