import { describe, expect, it } from "vitest";
import { endTop, estimateTextHeight, offsetsOf, visibleRange } from "./consoleWindow";

const metrics = { lineHeight: 10, columns: 20 };

describe("estimateTextHeight", () => {
  it.each<[string, string, number, number]>([
    ["short lines: a row per line", "a\nb\nc\n", 3, 30],
    ["a last line without a feed adds a row", "a\nb", 1, 20],
    ["a line longer than the width fills rows", `${"x".repeat(95)}\n`, 1, 50],
    ["nothing", "", 0, 0],
  ])("%s", (_name, text, lines, height) => expect(estimateTextHeight(text, lines, metrics)).toBe(height));
});

describe("visibleRange", () => {
  // Ten blocks of 100 px: tops 0, 100, ..., 900; total 1000.
  const offsets = offsetsOf(Array.from({ length: 10 }, () => 100));

  it.each<[string, number, number, number, [number, number]]>([
    ["the top of the output", 0, 250, 0, [0, 3]],
    ["the middle, with a margin", 450, 100, 100, [3, 7]],
    ["a view on a boundary takes the block below it", 300, 100, 0, [3, 5]],
    ["the end", endTop(1000, 250), 250, 0, [7, 10]],
    ["a top past the end is the end", 5_000, 250, 0, [7, 10]],
    ["a view taller than the output", 0, 2_000, 0, [0, 10]],
  ])("%s", (_name, top, height, margin, [first, end]) =>
    expect(visibleRange(offsets, top, height, margin)).toEqual({ first, end }),
  );

  it("renders nothing of no blocks, and at least one block of blocks with no height", () => {
    expect(visibleRange(offsetsOf([]), 0, 100, 0)).toEqual({ first: 0, end: 0 });
    expect(visibleRange(offsetsOf([0, 0]), 0, 100, 0).end).toBeGreaterThan(0);
  });

  it("finds the few blocks in view among many of mixed heights", () => {
    const sizes = Array.from({ length: 5_000 }, (_, at) => (at % 3 === 0 ? 3_200 : 900));
    const around = offsetsOf(sizes);
    const top = around[2_500] as number;
    const { first, end } = visibleRange(around, top + 10, 700, 0);
    expect([first, end]).toEqual([2_500, 2_501]);
    expect(endTop(around[5_000] as number, 700)).toBe((around[5_000] as number) - 700);
  });
});
