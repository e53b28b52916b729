import { describe, expect, it } from "vitest";
import { ConsoleOutput } from "./consoleBlocks";

const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, n) => `line ${from + n}\n`).join("");
const feeds = (text: string) => text.split("\n").length - 1;

// Small limits so that a few lines make blocks: 4 lines or 30 characters.
const LIMIT_LINES = 4;
const LIMIT_CHARS = 30;
const grow = (appends: string[]) =>
  appends.reduce((output, text) => output.append(text), ConsoleOutput.empty(LIMIT_LINES, LIMIT_CHARS));
const blocksOf = (output: ConsoleOutput) => Array.from({ length: output.blockCount }, (_, at) => output.block(at));

// A block ends at the first line feed where its lines or characters reach a limit.
function reachesLimitFirstAtItsEnd(text: string): boolean {
  const ends = [...text.matchAll(/\n/g)].map((match) => (match.index ?? 0) + 1);
  const reached = ends.map((size, at) => at + 1 >= LIMIT_LINES || size >= LIMIT_CHARS);
  return reached.indexOf(true) === ends.length - 1;
}

describe("ConsoleOutput", () => {
  it.each<[string, string[]]>([
    ["line by line", lines(0, 3).split(/(?<=\n)/).concat(lines(3, 40).split(/(?<=\n)/))],
    ["in the middle of lines", [lines(0, 5) + "hal", "f a li", "ne\n" + lines(6, 30) + "no feed"]],
    ["one big append", [lines(0, 200)]],
    ["long lines past the character limit", ["x".repeat(100) + "\n", "y".repeat(70), "z\n" + lines(0, 3)]],
    ["empty appends between", ["", "a\n", "", "b", ""]],
    ["blank lines only", ["\n".repeat(11)]],
  ])("%s: the whole text is the appends joined, cut at line feeds", (_name, appends) => {
    const output = grow(appends);
    const whole = appends.join("");
    expect(output.toString()).toBe(whole);
    expect(output.length).toBe(whole.length);
    expect(output.lines).toBe(feeds(whole));
    for (const block of blocksOf(output)) {
      expect(block.text.endsWith("\n")).toBe(true);
      expect(block.lines).toBe(feeds(block.text));
      expect(reachesLimitFirstAtItsEnd(block.text)).toBe(true);
    }
    expect(output.tailLines).toBe(feeds(output.tail));
    expect(output.tailLines).toBeLessThan(LIMIT_LINES);
    // The same text in one append, or the appends given together, give the same blocks.
    expect(blocksOf(grow([whole]))).toEqual(blocksOf(output));
    const together = ConsoleOutput.empty(LIMIT_LINES, LIMIT_CHARS).appendAll(appends);
    expect(blocksOf(together)).toEqual(blocksOf(output));
    expect([together.tail, together.tailLines, together.length]).toEqual([output.tail, output.tailLines, output.length]);
  });

  it.each<[string, string[], string]>([
    ["a line rewritten in one text", ["10%\r20%\r30%\n"], "30%\n"],
    ["a line rewritten across texts", ["10%", "\r20%", "\r30%\n"], "30%\n"],
    ["a rewrite after finished lines", ["a\nb\n10%", "\r20%"], "a\nb\n20%"],
    ["a rewrite right after a finished block", [lines(0, 4), "10%", "\r20%\n"], lines(0, 4) + "20%\n"],
    ["a carriage return before a line feed", ["a\r\nb\r\n"], "a\nb\n"],
    ["a carriage return ending a text, a line feed next", ["a\r", "\nb"], "a\nb"],
    ["a carriage return ending a text, more text next", ["a\r", "b\n"], "b\n"],
    ["a carriage return left waiting", ["done\r"], "done"],
    ["a shorter rewrite", ["long text\rshort"], "short"],
    ["carriage returns in a row", ["a\r\rb"], "b"],
  ])("%s: the line shows its last state", (_name, appends, shown) => {
    const output = grow(appends);
    expect(output.toString()).toBe(shown);
    expect(output.length).toBe(shown.length);
    expect(output.lines).toBe(feeds(shown));
    expect(ConsoleOutput.empty(LIMIT_LINES, LIMIT_CHARS).appendAll(appends).toString()).toBe(shown);
  });

  it("keeps finished blocks as they are: a big append adds blocks after them without copying them", () => {
    const before = grow([lines(0, 20)]);
    const after = before.append(lines(20, 2_000));
    expect(after.blockCount).toBeGreaterThan(400);
    for (let at = 0; at < before.blockCount; at++) expect(after.block(at)).toBe(before.block(at));
    expect(after.toString()).toBe(lines(0, 2_000));
  });

  it("leaves every version as it was when later ones grow, also two grown from the same one", () => {
    const base = grow([lines(0, 10)]);
    const first = base.append(lines(10, 30));
    const second = base.append("other\n".repeat(9));
    const firstAgain = first.append(lines(30, 31));
    expect(base.toString()).toBe(lines(0, 10));
    expect(first.toString()).toBe(lines(0, 30));
    expect(second.toString()).toBe(lines(0, 10) + "other\n".repeat(9));
    expect(firstAgain.toString()).toBe(lines(0, 31));
    expect(base.append("")).toBe(base);
  });

  it("searches block by block, finding a word in the first block and in the tail", () => {
    const early = grow(["Traceback (most recent call last):\n", lines(0, 50)]);
    const late = grow([lines(0, 50), "ValueError: bad"]);
    const clean = grow([lines(0, 50)]);
    const has = (text: string) => text.includes("Traceback") || text.includes("Error:");
    expect([early, late, clean].map((output) => output.someBlock(has))).toEqual([true, true, false]);
  });
});
