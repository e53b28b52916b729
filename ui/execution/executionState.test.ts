import { describe, expect, it } from "vitest";
import type { FolderChanges } from "../api/events";
import type { LaunchSource } from "../api/types";
import {
  consoleText,
  executionReducer,
  initialExecutionData,
  stderrText,
  type ExecutionAction,
  type ExecutionData,
  type LinePosition,
  type OutputPiece,
} from "./executionState";
import { createOutputJoiner } from "./outputJoiner";

const run = (actions: ExecutionAction[]): ExecutionData => actions.reduce(executionReducer, initialExecutionData);
const start = (scriptId: string, now = 1000): ExecutionAction => ({
  type: "markRunning",
  scriptId,
  scriptName: `name ${scriptId}`,
  code: "print(1)",
  inputSnapshot: "{}",
  scriptType: "",
  now,
});
const done = (scriptId: string, status = "success", fileChanges: string | null = null, now = 5000): ExecutionAction => ({
  type: "done",
  done: { scriptId, status, message: "", fileChanges },
  now,
});
const folder: FolderChanges = {
  folder: "/tmp/out",
  changes: [{ kind: "added", name: "a.txt", path: "/tmp/out/a.txt", is_dir: false, size: 3, old_size: null }],
};

describe("standard-error text", () => {
  it.each([
    ["one line", "boom\n", "[ERR] boom\n", false],
    ["two lines", "a\nb\n", "[ERR] a\n[ERR] b\n", false],
    ["no final line feed", "tail", "[ERR] tail", false],
    ["only the browser marker", "__DOVEX_BROWSER_WAIT__\n", "", true],
    ["marker among lines", "x\n__DOVEX_BROWSER_WAIT__ keep\n", "[ERR] x\n", true],
  ])("%s", (_name, data, text, browserWait) => {
    expect(stderrText(data)).toEqual({ text, browserWait });
  });

  it.each<[string, string, LinePosition, string]>([
    ["the rest of a line begun before", " of a line\n", "within", " of a line\n"],
    ["a line rewritten with carriage returns", "\r 10%\r 20%", "start", "[ERR] \r[ERR]  10%\r[ERR]  20%"],
    ["text after a carriage return", "x", "afterReturn", "[ERR] x"],
    ["a line feed after a carriage return", "\nnext\n", "afterReturn", "\n[ERR] next\n"],
    ["a carriage return before a line feed", "a\r\n", "start", "[ERR] a\r\n"],
  ])("%s: each start of a line is marked", (_name, data, from, text) => {
    expect(stderrText(data, from).text).toBe(text);
  });
});

describe("lines left open by a stream", () => {
  const out = (data: string): ExecutionAction => ({ type: "stdout", scriptId: "s1", data });
  const err = (data: string): ExecutionAction => ({ type: "stderr", scriptId: "s1", data });
  it.each<[string, ExecutionAction[], string]>([
    ["a progress bar on standard error", [err("\r  0%|"), err("\r 50%|#"), err("\r100%|##\n"), out("done\n")], "[ERR] 100%|##\ndone\n"],
    ["an output line in two parts", [out("step 1"), out(" of 2\n")], "step 1 of 2\n"],
    ["an error line in two parts", [err("loading"), err(" done\n")], "[ERR] loading done\n"],
    ["an error line between the rewrites of an output line", [out("10%"), err("warn\n"), out("\r20%\n")], "10%\n[ERR] warn\n20%\n"],
    ["output after an error line's carriage return", [err("a\r"), out("b\n")], "[ERR] a\nb\n"],
    ["a line feed after an error line's carriage return", [err("a\r"), err("\n")], "[ERR] a\n"],
    ["text after an error line's carriage return", [err("a\r"), err("b\n")], "[ERR] b\n"],
  ])("%s", (_name, output, shown) => {
    const state = run([start("s1"), ...output]);
    expect(consoleText(state.consoleSegments.s1)).toBe(shown);
  });
});

describe("execution state as event sequences", () => {
  it("a run's output, errors and end make one tab and one console", () => {
    const state = run([
      start("s1"),
      { type: "stdout", scriptId: "s1", data: "hello\n" },
      { type: "stderr", scriptId: "s1", data: "bad\n" },
      done("s1", "error"),
    ]);
    expect(consoleText(state.consoleSegments.s1)).toBe("hello\n[ERR] bad\n");
    expect(state.jobs).toMatchObject([{ id: "s1-1000", status: "error", finishedAt: 5000, scriptType: "standard" }]);
    expect(state.activeJobId).toBe("s1-1000");
    expect(state.runningScripts.size).toBe(0);
  });

  it("a re-run keeps one tab and separates the runs in its console", () => {
    const state = run([
      start("s1"),
      { type: "stdout", scriptId: "s1", data: "first\n" },
      done("s1"),
      start("s1", 7000),
      { type: "stdout", scriptId: "s1", data: "second\n" },
    ]);
    expect(state.jobs).toHaveLength(1);
    expect(state.jobs[0]).toMatchObject({ id: "s1-1000", status: "running", startedAt: 7000, finishedAt: null });
    expect(consoleText(state.consoleSegments.s1)).toBe("first\n\n--- re-run ---\n\nsecond\n");
  });

  it("a long output keeps its earlier blocks through a re-run, file changes and a clear", () => {
    const many = Array.from({ length: 3_000 }, (_, n) => `line ${n}\n`).join("");
    const folder = { folder: "/out", changes: [] };
    const first = run([start("s1"), { type: "stdout", scriptId: "s1", data: many }]);
    const blocks = first.consoleSegments.s1?.[0];
    if (blocks?.type !== "text") throw new Error("no text");
    expect(blocks.output.blockCount).toBeGreaterThan(10);

    const ended = executionReducer(first, done("s1", "success", JSON.stringify([folder])));
    const again = [start("s1", 7000), { type: "stdout" as const, scriptId: "s1", data: "second\n" }].reduce(executionReducer, ended);
    expect(again.consoleSegments.s1?.map((segment) => segment.type)).toEqual(["text", "file_changes", "text"]);
    expect(consoleText(again.consoleSegments.s1)).toBe(`${many}\n--- re-run ---\n\nsecond\n`);
    const kept = again.consoleSegments.s1?.[0];
    expect(kept?.type === "text" && kept.output.block(10)).toBe(blocks.output.block(10));

    const cleared = executionReducer(again, { type: "clearConsole", key: "s1" });
    expect(cleared.consoleSegments.s1).toEqual([]);
    const after = executionReducer(cleared, { type: "stdout", scriptId: "s1", data: "fresh\n" });
    expect(consoleText(after.consoleSegments.s1)).toBe("fresh\n");
  });

  it("the browser marker waits until the run's end", () => {
    const waiting = run([start("s1"), { type: "stderr", scriptId: "s1", data: "__DOVEX_BROWSER_WAIT__\n" }]);
    expect([...waiting.awaitingBrowserClose]).toEqual(["s1"]);
    expect(waiting.consoleSegments.s1).toEqual([]);
    expect(executionReducer(waiting, done("s1")).awaitingBrowserClose.size).toBe(0);
  });

  it.each([
    ["no changes", null, 1],
    ["an empty list", "[]", 1],
    ["text that is no JSON", "[{", 1],
    ["one folder", JSON.stringify([folder]), 2],
  ])("file changes: %s", (_name, fileChanges, segments) => {
    const state = run([start("s1"), { type: "stdout", scriptId: "s1", data: "x\n" }, done("s1", "success", fileChanges)]);
    expect(state.consoleSegments.s1).toHaveLength(segments);
    if (segments === 2) expect(state.consoleSegments.s1?.[1]).toEqual({ type: "file_changes", data: [folder] });
  });

  it("output after a file-changes segment starts a new text segment", () => {
    const state = run([start("s1"), done("s1", "success", JSON.stringify([folder])), { type: "appendConsole", key: "s1", text: "more" }]);
    expect(state.consoleSegments.s1?.map((segment) => segment.type)).toEqual(["file_changes", "text"]);
  });

  it("markStopped ends the running tab as an error", () => {
    const state = run([start("s1"), { type: "markStopped", scriptId: "s1", now: 2000 }]);
    expect(state.jobs[0]).toMatchObject({ status: "error", finishedAt: 2000 });
    expect(state.runningScripts.has("s1")).toBe(false);
  });

  it.each<[string, ExecutionAction[], string]>([
    ["output with its last line ended", [{ type: "stdout", scriptId: "s1", data: "step 1\n" }], "step 1\nStopped.\n"],
    ["output cut mid-line", [{ type: "stdout", scriptId: "s1", data: "step 1\nstep" }], "step 1\nstep\nStopped.\n"],
    ["no output", [], "Stopped.\n"],
  ])("a run the user stops keeps its output and ends saying so: %s", (_name, output, text) => {
    const state = run([
      start("s1"),
      ...output,
      { type: "stopRequested", scriptId: "s1", note: "Stopped." },
      { type: "stderr", scriptId: "s1", data: "" },
      done("s1", "error"),
    ]);
    expect(consoleText(state.consoleSegments.s1)).toBe(text);
    expect(state.jobs[0]).toMatchObject({ status: "error" });
    // The next run of the script is not said to be stopped.
    const again = [start("s1", 7000), done("s1", "success", null, 8000)].reduce(executionReducer, state);
    expect(consoleText(again.consoleSegments.s1)).toBe(`${text}\n--- re-run ---\n\n`);
  });

  it("a stop asked for after the run ended leaves no note for the next run", () => {
    const state = run([start("s1"), done("s1"), { type: "stopRequested", scriptId: "s1", note: "Stopped." }, start("s1", 7000), done("s1")]);
    expect(consoleText(state.consoleSegments.s1)).not.toContain("Stopped.");
  });

  it("closing the active tab activates the last one left and drops its console", () => {
    const state = run([start("a", 1), start("b", 2), start("c", 3), { type: "setActiveJobId", jobId: "b-2" }, { type: "closeJob", jobId: "b-2" }]);
    expect(state.jobs.map((job) => job.id)).toEqual(["a-1", "c-3"]);
    expect(state.activeJobId).toBe("c-3");
    expect(state.consoleSegments.b).toBeUndefined();
    const none = run([start("a", 1), { type: "closeJob", jobId: "a-1" }]);
    expect(none.activeJobId).toBeNull();
  });

  it("events of a script without a tab still fill its console", () => {
    const state = run([{ type: "stdout", scriptId: "other", data: "x" }, done("other")]);
    expect(consoleText(state.consoleSegments.other)).toBe("x");
    expect(state.jobs).toEqual([]);
  });
});

describe("runs started elsewhere", () => {
  const started = (scriptId: string, source: LaunchSource, now = 7000): ExecutionAction => ({
    type: "started",
    started: { scriptId, scriptName: `name ${scriptId}`, executionId: `log-${now}`, source },
    now,
  });
  const failedBefore: ExecutionAction[] = [start("s1"), { type: "stdout", scriptId: "s1", data: "old\n" }, done("s1", "error")];

  it.each<LaunchSource>(["runner", "dovex_run", "schedule_silent", "schedule_popup"])(
    "a run from %s starts the script's tab again, running, and its output follows the separator",
    (source) => {
      const state = run([...failedBefore, start("other", 6000), started("s1", source), { type: "stdout", scriptId: "s1", data: "new\n" }]);
      expect(state.jobs).toHaveLength(2);
      expect(state.jobs[0]).toMatchObject({ id: "s1-1000", status: "running", startedAt: 7000, finishedAt: null, code: "" });
      expect(state.activeJobId).toBe("s1-1000");
      expect(state.runningScripts.has("s1")).toBe(true);
      expect(consoleText(state.consoleSegments.s1)).toBe("old\n\n--- re-run ---\n\nnew\n");
      const ended = executionReducer(state, done("s1", "success", null, 9000));
      expect(ended.jobs[0]).toMatchObject({ status: "success", finishedAt: 9000 });
      expect(ended.runningScripts.has("s1")).toBe(false);
    },
  );

  it("a script without a tab gets one, named as the core names it", () => {
    const state = run([started("s1", "runner")]);
    expect(state.jobs).toMatchObject([{ id: "s1-7000", scriptName: "name s1", status: "running" }]);
    expect(state.activeJobId).toBe("s1-7000");
    expect(state.consoleSegments.s1).toEqual([]);
  });

  it.each<LaunchSource>(["manual", "batch_internal"])("a %s start is the window's own: only its console part learns its id", (source) => {
    const own = run([start("s1"), { type: "stdout", scriptId: "s1", data: "x\n" }]);
    const named = executionReducer(own, started("s1", source));
    expect(named.consoleRuns.s1).toEqual([{ executionId: "log-7000", start: 0 }]);
    expect({ ...named, consoleRuns: own.consoleRuns }).toEqual(own);
    expect({ ...run([started("s1", source)]), consoleRuns: {} }).toEqual(initialExecutionData);
  });

  it("the script's code reaches the tab of the run it was read for only", () => {
    const state = run([started("s1", "runner")]);
    const read = { type: "startedScript" as const, scriptId: "s1", startedAt: 7000, code: "print(2)", scriptType: "browser" };
    expect(executionReducer(state, read).jobs[0]).toMatchObject({ code: "print(2)", scriptType: "browser" });
    const rerun = executionReducer(state, start("s1", 8000));
    expect(executionReducer(rerun, read)).toBe(rerun);
  });
});

describe("a line a run adds after its end", () => {
  const began = (executionId: string, source: LaunchSource = "manual", now = 7000): ExecutionAction => ({
    type: "started",
    started: { scriptId: "s1", scriptName: "S", executionId, source },
    now,
  });
  const late = (executionId: string, data: string, stream: "stdout" | "stderr" = "stdout"): ExecutionAction => ({
    type: "lateOutput",
    stream,
    scriptId: "s1",
    executionId,
    data,
  });
  const out = (data: string): ExecutionAction => ({ type: "stdout", scriptId: "s1", data });
  const kept = "The files were moved to /home/u/Documents/Dovex/S\n";
  const firstRun = [start("s1"), began("run-1"), out("first\n"), done("s1")];
  const rerun = "\n--- re-run ---\n\n";

  it.each<[string, ExecutionAction[], string]>([
    [
      "while the next run prints",
      [...firstRun, start("s1", 7000), began("run-2"), out("second\n"), late("run-1", kept), out("more\n")],
      `first\n${kept}${rerun}second\nmore\n`,
    ],
    [
      "when the next run's start is not told yet",
      [...firstRun, start("s1", 7000), late("run-1", kept), began("run-2"), out("second\n")],
      `first\n${kept}${rerun}second\n`,
    ],
    ["when the run is still the console's newest", [...firstRun, late("run-1", kept)], `first\n${kept}`],
    [
      "after a last line left open, with a line on standard error",
      [start("s1"), began("run-1"), out("50%"), done("s1"), start("s1", 7000), late("run-1", kept), late("run-1", "Left in /tmp/r\n", "stderr")],
      `50%\n${kept}[ERR] Left in /tmp/r\n${rerun}`,
    ],
    [
      "of a run started elsewhere",
      [began("run-1", "runner"), out("first\n"), done("s1"), began("run-2", "schedule_silent", 8000), out("second\n"), late("run-1", kept)],
      `first\n${kept}${rerun}second\n`,
    ],
    [
      "of a sequential batch's run, which no page began",
      [...firstRun, began("run-2", "batch_internal"), out("batch\n"), done("s1"), start("s1", 9000), began("run-3"), late("run-2", kept)],
      `first\nbatch\n${kept}${rerun}`,
    ],
    ["of a run the console no longer shows", [...firstRun, start("s1", 7000), began("run-2"), { type: "clearConsole", key: "s1" }, out("second\n"), late("run-1", kept)], "second\n"],
    ["of a run the console never showed", [...firstRun, late("run-0", kept)], "first\n"],
  ])("goes with its own run: %s", (_name, actions, text) => {
    expect(consoleText(run(actions).consoleSegments.s1)).toBe(text);
  });

  it("goes after its run's file changes, and the next run's output still goes to the end", () => {
    const state = run([
      start("s1"),
      began("run-1"),
      out("first\n"),
      done("s1", "success", JSON.stringify([folder])),
      start("s1", 7000),
      began("run-2"),
      out("second\n"),
      late("run-1", kept),
      late("run-1", "Left in /tmp/r\n", "stderr"),
      out("more\n"),
    ]);
    expect(state.consoleSegments.s1?.map((segment) => segment.type)).toEqual(["text", "file_changes", "text", "text"]);
    expect(consoleText(state.consoleSegments.s1)).toBe(`first\n${kept}[ERR] Left in /tmp/r\n${rerun}second\nmore\n`);
  });

  it("of a closed tab's run makes no console again", () => {
    const state = run([...firstRun, { type: "closeJob", jobId: "s1-1000" }, late("run-1", kept)]);
    expect(state.consoleSegments.s1).toBeUndefined();
    expect(consoleText(executionReducer(state, start("s1", 9000)).consoleSegments.s1)).toBe("");
  });
});

describe("batches", () => {
  const items = [
    { script_id: "p", script_name: "P" },
    { script_id: "q", script_name: null },
  ];

  it("a parallel batch is one tab per script and ends when the last one does", () => {
    const progress = { batchId: "b1", status: "running", mode: "parallel", current: 0, total: 2, scriptIds: ["p", "q"] };
    const state = run([
      { type: "markBatchRunning", batchId: "b1", name: "Set", mode: "parallel", items, now: 10 },
      { type: "batchProgress", progress, now: 11 },
      done("p", "error"),
    ]);
    expect(state.jobs.map((job) => job.scriptName)).toEqual(["Set / P", "Set / q"]);
    expect(state.batchProgress.b1).toMatchObject({ status: "running", current: 1 });
    const ended = executionReducer(state, done("q", "success"));
    expect(ended.batchProgress.b1).toMatchObject({ status: "error", current: 2 });
    // The trackers are gone: a later end of the same script changes nothing.
    expect(executionReducer(ended, done("q")).batchProgress.b1).toEqual(ended.batchProgress.b1);
  });

  it("a sequential batch writes headers, follows its current script and ends its tab", () => {
    const state = run([
      { type: "markBatchRunning", batchId: "b2", name: "Seq", mode: "sequential", items, now: 10 },
      { type: "batchProgress", progress: { batchId: "b2", status: "running", scriptName: "P", scriptId: "p", current: 1, total: 2 }, now: 11 },
      { type: "batchStdout", batchId: "b2", data: "out\n" },
      { type: "batchProgress", progress: { batchId: "b2", status: "running", scriptName: "Q", scriptId: "q", current: 2, total: 2 }, now: 12 },
    ]);
    expect(consoleText(state.consoleSegments["batch-b2"])).toBe("\n━━━ [1/2] P ━━━\n\nout\n\n━━━ [2/2] Q ━━━\n\n");
    expect([...state.runningScripts]).toEqual(["q"]);
    const ended = executionReducer(state, { type: "batchProgress", progress: { batchId: "b2", status: "success" }, now: 20 });
    expect(ended.runningScripts.size).toBe(0);
    expect(ended.jobs).toMatchObject([{ id: "batch-b2-10", isBatch: true, status: "success", finishedAt: 20 }]);
  });

  describe("what a batch leaves behind", () => {
    const three = [
      { script_id: "p", script_name: "P" },
      { script_id: "q", script_name: "Q" },
      { script_id: "r", script_name: "R" },
    ];
    const seqStart: ExecutionAction = { type: "markBatchRunning", batchId: "b", name: "Seq", mode: "sequential", items: three, now: 10 };
    const parStart: ExecutionAction = { type: "markBatchRunning", batchId: "b", name: "Par", mode: "parallel", items: three, now: 10 };
    const progress = (status: string, extra: object = {}): ExecutionAction => ({
      type: "batchProgress",
      progress: { batchId: "b", status, ...extra },
      now: 20,
    });
    const settled = (running: string[]): ExecutionAction => ({ type: "batchSettled", batchId: "b", running, now: 30 });
    const refused: ExecutionAction = { type: "batchRefused", batchId: "b", now: 15 };
    const runningOf = (state: ExecutionData) => [...state.runningScripts].sort();
    const statusOf = (state: ExecutionData) => Object.fromEntries(state.jobs.map((job) => [job.scriptId, job.status]));

    it.each<[string, ExecutionAction[], string[], Record<string, string>]>([
      ["a refused sequential batch", [seqStart, refused], [], { b: "error" }],
      ["a refused parallel batch", [parStart, refused], [], { p: "error", q: "error", r: "error" }],
      ["a refused batch beside a script that ran already", [start("q"), seqStart, refused], ["q"], { q: "running", b: "error" }],
      [
        "a sequential batch stopped at its first script",
        [seqStart, progress("running", { scriptName: "P", scriptId: "p", current: 1, total: 3 }), progress("error"), settled([])],
        [],
        { b: "error" },
      ],
      [
        "a stopped sequential batch whose last script the user started on its own",
        [seqStart, progress("running", { scriptName: "P", scriptId: "p", current: 1, total: 3 }), start("r", 12), progress("error"), settled(["r"])],
        ["r"],
        { b: "error", r: "running" },
      ],
      [
        "a parallel batch that could start only one script, still running",
        [parStart, progress("running", { mode: "parallel", scriptIds: ["p", "q", "r"], total: 3 }), progress("error", { mode: "parallel" }), settled(["p"])],
        ["p"],
        { p: "running", q: "error", r: "error" },
      ],
      [
        "a parallel batch whose runs all ended",
        [parStart, done("p"), done("q"), done("r", "error"), progress("success", { mode: "parallel" }), settled([])],
        [],
        { p: "success", q: "success", r: "error" },
      ],
    ])("%s", (_case, actions, running, statuses) => {
      const state = run(actions);
      expect(runningOf(state)).toEqual(running);
      expect(statusOf(state)).toEqual(statuses);
    });

    it("a batch does not answer for a script that another batch marked first", () => {
      const other: ExecutionAction = { type: "markBatchRunning", batchId: "c", name: "C", mode: "sequential", items: [three[0]!], now: 11 };
      const state = run([seqStart, other, refused]);
      expect(runningOf(state)).toEqual([]);
      // p was the first batch's: the second one found it running and did not claim it.
      expect(run([seqStart, other, { type: "batchRefused", batchId: "c", now: 15 }]).runningScripts.has("p")).toBe(true);
    });
  });
});

describe("output applied in one batch", () => {
  const piecesOf = (actions: ExecutionAction[]): OutputPiece[] =>
    actions.map((action) => {
      if (action.type === "batchStdout") return { stream: "batch", batchId: action.batchId, data: action.data };
      // Standard output comes as its event's own payload, without a stream.
      if (action.type === "stdout") return { scriptId: action.scriptId, data: action.data };
      if (action.type === "stderr") return { stream: "stderr", scriptId: action.scriptId, data: action.data };
      throw new Error(`not output: ${action.type}`);
    });

  it.each<[string, ExecutionAction[], ExecutionAction[]]>([
    [
      "two scripts' lines interleaved, a cut error line and the browser marker",
      [start("a"), start("b")],
      [
        { type: "stdout", scriptId: "a", data: "a1\n" },
        { type: "stderr", scriptId: "b", data: "half" },
        { type: "stdout", scriptId: "b", data: "b1\n" },
        { type: "stderr", scriptId: "a", data: "__DOVEX_BROWSER_WAIT__\n" },
        { type: "stderr", scriptId: "b", data: " of a line\n" },
        { type: "stdout", scriptId: "a", data: "a2\n" },
      ],
    ],
    [
      "runs of one script's lines around an error cut within a line",
      [start("a")],
      [
        { type: "stdout", scriptId: "a", data: "a1\n" },
        { type: "stdout", scriptId: "a", data: "a2" },
        { type: "stdout", scriptId: "a", data: " and more\n" },
        { type: "stderr", scriptId: "a", data: "bro" },
        { type: "stderr", scriptId: "a", data: "ken\n" },
        { type: "stdout", scriptId: "a", data: "a3\n" },
        { type: "stdout", scriptId: "a", data: "a4\n" },
      ],
    ],
    [
      "lines left open and rewritten on both streams",
      [start("a")],
      [
        { type: "stdout", scriptId: "a", data: "10%" },
        { type: "stdout", scriptId: "a", data: "\r20%" },
        { type: "stderr", scriptId: "a", data: "\r  0%|" },
        { type: "stderr", scriptId: "a", data: "\r 50%|#\r" },
        { type: "stderr", scriptId: "a", data: "\n" },
        { type: "stdout", scriptId: "a", data: "\r30%\n" },
      ],
    ],
    [
      "a batch's output after a re-run's separator, beside a script's",
      [start("s"), { type: "stdout", scriptId: "s", data: "before\n" }, done("s"), start("s", 7000)],
      [
        { type: "batchStdout", batchId: "q", data: "=== one ===\n" },
        { type: "stdout", scriptId: "s", data: "after\n" },
        { type: "batchStdout", batchId: "q", data: "out\n" },
      ],
    ],
  ])("%s: the same state as one event at a time", (_name, before, output) => {
    const prior = run(before);
    const oneByOne = output.reduce(executionReducer, prior);
    const batched = executionReducer(prior, { type: "output", pieces: piecesOf(output) });
    expect(batched).toEqual(oneByOne);
    // Joined as the page joins the lines that come in one task.
    const joined: OutputPiece[] = [];
    const joiner = createOutputJoiner({ add: (piece) => joined.push(piece), flush: () => undefined, cancel: () => undefined, input: () => undefined });
    for (const piece of piecesOf(output)) joiner.add(piece);
    joiner.flush();
    expect(executionReducer(prior, { type: "output", pieces: joined })).toEqual(oneByOne);
  });
});
