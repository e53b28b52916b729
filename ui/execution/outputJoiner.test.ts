import { describe, expect, it } from "vitest";
import type { OutputPiece } from "./executionState";
import type { FrameBatch } from "./frameBatch";
import { createOutputJoiner } from "./outputJoiner";

// A frame batch that records what it is given, and task ends run by hand.
function harness() {
  const added: OutputPiece[] = [];
  const events: string[] = [];
  const batch: FrameBatch<OutputPiece> = {
    add: (piece) => added.push(piece),
    flush: () => events.push(`flush after ${added.length}`),
    cancel: () => undefined,
    input: () => undefined,
  };
  let due: Array<() => void> = [];
  const joiner = createOutputJoiner(batch, (run) => due.push(run));
  const endTask = () => {
    const running = due;
    due = [];
    for (const run of running) run();
  };
  return { joiner, added, events, endTask, asked: () => due.length };
}

const out = (scriptId: string, data: string): OutputPiece => ({ scriptId, data });
const err = (scriptId: string, data: string): OutputPiece => ({ stream: "stderr", scriptId, data });
const batchOut = (batchId: string, data: string): OutputPiece => ({ stream: "batch", batchId, data });

describe("createOutputJoiner", () => {
  it.each<[string, OutputPiece[][], OutputPiece[]]>([
    ["one script's lines in one task", [[out("a", "1\n"), out("a", "2\n"), out("a", "3\n")]], [out("a", "1\n2\n3\n")]],
    ["lines of two tasks", [[out("a", "1\n"), out("a", "2\n")], [out("a", "3\n")]], [out("a", "1\n2\n"), out("a", "3\n")]],
    [
      "an error line between: kept alone, in its place",
      [[out("a", "1\n"), out("a", "2\n"), err("a", "e\n"), err("a", "f\n"), out("a", "3\n")]],
      [out("a", "1\n2\n"), err("a", "e\n"), err("a", "f\n"), out("a", "3\n")],
    ],
    [
      "two scripts interleaved",
      [[out("a", "1\n"), out("b", "1\n"), out("b", "2\n"), out("a", "2\n")]],
      [out("a", "1\n"), out("b", "1\n2\n"), out("a", "2\n")],
    ],
    [
      "a batch and a script of the same id are not one run",
      [[batchOut("x", "h\n"), batchOut("x", "o\n"), out("x", "s\n"), batchOut("y", "p\n")]],
      [batchOut("x", "h\no\n"), out("x", "s\n"), batchOut("y", "p\n")],
    ],
  ])("%s", (_name, tasks, expected) => {
    const { joiner, added, endTask } = harness();
    for (const task of tasks) {
      for (const piece of task) joiner.add(piece);
      endTask();
    }
    expect(added).toEqual(expected);
  });

  it("keeps a line that came alone as its own payload, and asks one task end per open run", () => {
    const { joiner, added, endTask, asked } = harness();
    const alone = out("a", "only\n");
    joiner.add(alone);
    joiner.add(err("a", "e\n"));
    joiner.add(out("a", "1\n"));
    joiner.add(out("a", "2\n"));
    expect(asked()).toBe(1);
    endTask();
    expect(added[0]).toBe(alone);
    expect(added).toHaveLength(3);
  });

  it("flush hands over the open run before the batch flushes, and later lines start a new piece", () => {
    const { joiner, added, events, endTask } = harness();
    joiner.add(out("a", "1\n"));
    joiner.add(out("a", "2\n"));
    joiner.flush();
    expect(added).toEqual([out("a", "1\n2\n")]);
    expect(events).toEqual(["flush after 1"]);
    joiner.add(out("a", "3\n"));
    endTask();
    expect(added).toEqual([out("a", "1\n2\n"), out("a", "3\n")]);
  });

  it.each<[string, () => OutputPiece[], OutputPiece[]]>([
    ["a script's texts join the open run of its lines", () => [out("a", "0\n")], [out("a", "0\n1\n2\n")]],
    ["after another script's line, they start their own", () => [out("b", "0\n")], [out("b", "0\n"), out("a", "1\n2\n")]],
  ])("texts given at once: %s", (_name, before, expected) => {
    const { joiner, added, endTask } = harness();
    for (const piece of before()) joiner.add(piece);
    joiner.addTexts({ scriptId: "a" }, ["1\n", "2\n"]);
    endTask();
    expect(added).toEqual(expected);
  });

  it("keeps standard error's texts given at once one piece each, and a batch's apart from a script's", () => {
    const { joiner, added, endTask } = harness();
    joiner.addTexts({ stream: "stderr", scriptId: "a" }, ["e\n", "f\n"]);
    joiner.addTexts({ stream: "batch", batchId: "a" }, ["h\n", "o\n"]);
    joiner.addTexts({ scriptId: "a" }, []);
    endTask();
    expect(added).toEqual([err("a", "e\n"), err("a", "f\n"), batchOut("a", "h\no\n")]);
  });

  it("10,000 lines of one task arrive as one piece, in order", () => {
    const { joiner, added, endTask } = harness();
    const lines = Array.from({ length: 10_000 }, (_, n) => `line ${n}\n`);
    for (const line of lines) joiner.add(out("a", line));
    endTask();
    expect(added).toEqual([out("a", lines.join(""))]);
  });
});
