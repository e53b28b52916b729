// The console's blocks as items to render, each with its height and top,
// kept from one drawing to the next. Output only grows at the end while a run
// prints, so a drawing derives the items, heights and tops of what was
// appended (and of the blocks whose measured height changed) instead of all
// of them: a console of many thousand blocks costs each drawing what it added.
import type { FolderChanges } from "../api/events";
import { estimateTextHeight, type TextMetrics } from "./consoleWindow";
import type { ConsoleSegment } from "./executionState";

export type ConsoleItem =
  | { key: string; kind: "text"; text: string; lines: number }
  | { key: string; kind: "changes"; data: FolderChanges[] };

export interface Measured {
  height: number;
  width: number;
  /** What was measured: the block's text or the file changes' list. */
  source: unknown;
}

/** The height a file changes' list is taken for until it is measured. */
export const CHANGES_ESTIMATE = 120;

/** A height the layout found for the item at `at`. */
export interface FoundHeight {
  at: number;
  key: string;
  measured: Measured;
}

export const sourceOf = (item: ConsoleItem): unknown => (item.kind === "text" ? item.text : item.data);

function itemCount(segment: ConsoleSegment): number {
  if (segment.type === "file_changes") return 1;
  return segment.output.blockCount + (segment.output.tail === "" ? 0 : 1);
}

/**
 * How many leading items two versions of a console's segments have alike: a
 * segment that is the same object gives all its items, a text segment whose
 * output grew from the other's gives its finished blocks (the tail may have
 * changed), and the first other difference ends the count.
 */
export function sharedItems(before: readonly ConsoleSegment[], after: readonly ConsoleSegment[]): number {
  let count = 0;
  for (let at = 0; at < before.length && at < after.length; at++) {
    const old = before[at] as ConsoleSegment;
    const now = after[at] as ConsoleSegment;
    if (old === now) {
      count += itemCount(old);
      continue;
    }
    if (old.type === "text" && now.type === "text") count += now.output.sharedBlocks(old.output);
    break;
  }
  return count;
}

function pushItems(items: ConsoleItem[], segments: readonly ConsoleSegment[], from: number): void {
  let skip = from;
  segments.forEach((segment, at) => {
    const count = itemCount(segment);
    if (skip >= count) {
      skip -= count;
      return;
    }
    const first = skip;
    skip = 0;
    if (segment.type === "file_changes") {
      items.push({ key: `changes-${at}`, kind: "changes", data: segment.data });
      return;
    }
    const { output } = segment;
    for (let index = first; index < output.blockCount; index++) {
      const block = output.block(index);
      items.push({ key: `${at}-${index}`, kind: "text", text: block.text, lines: block.lines });
    }
    if (output.tail !== "") {
      items.push({ key: `${at}-${output.blockCount}`, kind: "text", text: output.tail, lines: output.tailLines });
    }
  });
}

export class ConsolePlaces {
  /** What to render, in order. */
  readonly items: ConsoleItem[] = [];
  /** Each item's height: measured at the current width when it was, else estimated. */
  readonly sizes: number[] = [];
  /** The top of every item and, last, the total height: one more than the items. */
  readonly offsets: number[] = [0];
  private readonly measured = new Map<string, Measured>();
  private segments: readonly ConsoleSegment[] = [];
  private width = Number.NaN;
  private metrics: TextMetrics = { lineHeight: Number.NaN, columns: Number.NaN };
  // The heights last taken: a drawing for another reason must not take them again.
  private taken: readonly FoundHeight[] = [];

  /**
   * Brings the items, heights and tops to `segments` at this width and these
   * metrics, with the heights the layout `found` (taken once).
   */
  update(
    segments: readonly ConsoleSegment[],
    width: number,
    metrics: TextMetrics,
    found: readonly FoundHeight[] = [],
  ): void {
    const kept = sharedItems(this.segments, segments);
    // Other output from the start (the console was cleared): what was measured
    // is of texts no longer shown, and would keep them alive.
    if (kept === 0) this.measured.clear();
    // The first item measured anew: its height and the tops after it are derived again.
    let measuredFrom = Infinity;
    if (found !== this.taken) {
      for (const { at, key, measured } of found) {
        this.measured.set(key, measured);
        measuredFrom = Math.min(measuredFrom, at);
      }
      this.taken = found;
    }
    const sameLayout =
      width === this.width && metrics.lineHeight === this.metrics.lineHeight && metrics.columns === this.metrics.columns;
    const from = sameLayout ? Math.min(kept, measuredFrom) : 0;
    this.items.length = kept;
    pushItems(this.items, segments, kept);
    this.sizes.length = from;
    this.offsets.length = from + 1;
    for (let at = from; at < this.items.length; at++) {
      const item = this.items[at] as ConsoleItem;
      const known = this.measured.get(item.key);
      const size =
        known && known.width === width && known.source === sourceOf(item)
          ? known.height
          : item.kind === "text"
            ? estimateTextHeight(item.text, item.lines, metrics)
            : CHANGES_ESTIMATE;
      this.sizes.push(size);
      this.offsets.push((this.offsets[at] as number) + size);
    }
    this.segments = segments;
    this.width = width;
    this.metrics = metrics;
  }
}
