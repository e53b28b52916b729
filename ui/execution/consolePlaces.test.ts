import { describe, expect, it } from "vitest";
import { ConsoleOutput } from "./consoleBlocks";
import { CHANGES_ESTIMATE, ConsolePlaces, sourceOf, type FoundHeight, type Measured } from "./consolePlaces";
import { estimateTextHeight, offsetsOf, type TextMetrics } from "./consoleWindow";
import type { ConsoleSegment } from "./executionState";

const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, n) => `line ${from + n}\n`).join("");
const text = (output: ConsoleOutput): ConsoleSegment => ({ type: "text", output });
const changes: ConsoleSegment = { type: "file_changes", data: [{ folder: "/tmp/out", changes: [] }] };
const narrow: TextMetrics = { lineHeight: 10, columns: 20 };
const wide: TextMetrics = { lineHeight: 10, columns: 80 };
// Blocks of 3 lines, so that a few lines make several.
const empty = () => ConsoleOutput.empty(3, 1_000);

// What a console newly shown would derive: every item of the segments, each
// measured height kept for the same text at the same width, else estimated.
function fresh(segments: readonly ConsoleSegment[], width: number, metrics: TextMetrics, measured: Map<string, Measured>) {
  const places = new ConsolePlaces();
  places.update(segments, width, metrics);
  const sizes = places.items.map((item) => {
    const known = measured.get(item.key);
    if (known && known.width === width && known.source === sourceOf(item)) return known.height;
    return item.kind === "text" ? estimateTextHeight(item.text, item.lines, metrics) : CHANGES_ESTIMATE;
  });
  return { items: places.items.map((item) => ({ ...item })), sizes, offsets: offsetsOf(sizes) };
}

type Step =
  | { append: string }
  | { segments: (last: ConsoleOutput) => ConsoleSegment[] }
  | { measure: [index: number, height: number][] }
  | { width: number; metrics: TextMetrics };

describe("ConsolePlaces", () => {
  it.each<[string, Step[]]>([
    ["output growing a few lines at a time", [{ append: "a" }, { append: "b\nc\n" }, { append: lines(0, 7) }, { append: "d" }]],
    [
      "heights measured in the middle and at the end move the tops after them",
      [{ append: lines(0, 20) }, { measure: [[2, 55]] }, { append: lines(20, 25) }, { measure: [[6, 41], [0, 12]] }],
    ],
    [
      "a block measured again at another height",
      [{ append: lines(0, 12) }, { measure: [[1, 70]] }, { measure: [[1, 33]] }, { append: "x\n" }],
    ],
    [
      "another width estimates again and ignores heights measured at the old one",
      [{ append: lines(0, 12) }, { measure: [[1, 70]] }, { width: 500, metrics: wide }, { append: lines(12, 14) }],
    ],
    [
      "file changes between outputs, and output after them",
      [
        { append: lines(0, 8) },
        { segments: (last) => [text(last), changes] },
        { measure: [[2, 90]] },
        { segments: (last) => [text(last), changes, text(empty().append(lines(8, 16)))] },
        { measure: [[3, 200]] },
      ],
    ],
    [
      "cleared, then other output",
      [{ append: lines(0, 12) }, { measure: [[0, 99]] }, { segments: () => [] }, { segments: () => [text(empty().append(lines(50, 62)))] }],
    ],
  ])("%s: each drawing derives what a console shown afresh would", (_name, steps) => {
    const places = new ConsolePlaces();
    const measured = new Map<string, Measured>();
    let output = empty();
    let segments: ConsoleSegment[] = [];
    let width = 200;
    let metrics = narrow;
    for (const step of steps) {
      let found: FoundHeight[] = [];
      if ("append" in step) {
        output = output.append(step.append);
        const last = segments[segments.length - 1];
        segments = last?.type === "text" ? [...segments.slice(0, -1), text(output)] : [...segments, text(output)];
      } else if ("segments" in step) {
        segments = step.segments(output);
        if (segments.length === 0) measured.clear();
      } else if ("measure" in step) {
        found = step.measure.map(([at, height]) => {
          const item = places.items[at];
          if (!item) throw new Error(`no item ${at}`);
          const entry = { height, width, source: sourceOf(item) };
          measured.set(item.key, entry);
          return { at, key: item.key, measured: entry };
        });
      } else {
        ({ width, metrics } = step);
      }
      places.update(segments, width, metrics, found);
      const expected = fresh(segments, width, metrics, measured);
      expect(places.items).toEqual(expected.items);
      expect(places.sizes).toEqual(expected.sizes);
      expect(places.offsets).toEqual(expected.offsets);
    }
  });

  it("takes the same found heights once: a later drawing for other output keeps them", () => {
    const places = new ConsolePlaces();
    const first = text(empty().append(lines(0, 9)));
    places.update([first], 200, narrow);
    const item = places.items[1];
    if (!item) throw new Error("no second block");
    const found = [{ at: 1, key: item.key, measured: { height: 77, width: 200, source: sourceOf(item) } }];
    places.update([first], 200, narrow, found);
    expect(places.sizes[1]).toBe(77);
    places.update([first], 200, narrow, found);
    expect(places.offsets[3]).toBe((places.sizes[0] as number) + 77 + (places.sizes[2] as number));
  });
});

describe("ConsoleOutput.sharedBlocks", () => {
  it("counts the finished blocks a later version kept, and none of an unrelated output", () => {
    const early = empty().append(lines(0, 7));
    const late = early.append(lines(7, 20));
    const branch = early.append("other\n".repeat(5));
    expect(late.sharedBlocks(early)).toBe(early.blockCount);
    expect(early.sharedBlocks(late)).toBe(early.blockCount);
    expect(branch.sharedBlocks(late)).toBe(early.blockCount);
    expect(empty().append(lines(0, 7)).sharedBlocks(early)).toBe(0);
  });
});
