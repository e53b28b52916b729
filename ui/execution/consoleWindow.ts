// The arithmetic of a console that lays out only the blocks near the view:
// each block's height is its measured one when known, else an estimate from
// its lines and characters, and the blocks to render are those overlapping
// the visible part plus a margin.

export interface TextMetrics {
  lineHeight: number;
  /** Characters that fit on one line of the wrapped text. */
  columns: number;
}

/** Metrics to estimate with before anything was measured (a window not laid out yet). */
export const FALLBACK_METRICS: TextMetrics = { lineHeight: 16, columns: 100 };

/**
 * The estimated height of a wrapped block: at least a row per line, and at
 * least the rows its characters fill. A text not ending at a line feed has
 * one more row than line feeds.
 */
export function estimateTextHeight(text: string, lines: number, metrics: TextMetrics): number {
  if (text === "") return 0;
  const rows = lines + (text.endsWith("\n") ? 0 : 1);
  const filled = Math.ceil(text.length / Math.max(1, metrics.columns));
  return Math.max(rows, filled) * metrics.lineHeight;
}

/** The top of every block and, last, the total height: `sizes.length + 1` entries. */
export function offsetsOf(sizes: readonly number[]): number[] {
  const offsets = new Array<number>(sizes.length + 1);
  offsets[0] = 0;
  for (let at = 0; at < sizes.length; at++) offsets[at + 1] = (offsets[at] as number) + (sizes[at] as number);
  return offsets;
}

/** The first index whose top is past `y`, among the blocks' tops (`offsets` without its total). */
function firstTopAfter(offsets: readonly number[], y: number): number {
  let low = 0;
  let high = offsets.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if ((offsets[middle] as number) > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

export interface BlockRange {
  /** The first block to render. */
  first: number;
  /** One past the last block to render. */
  end: number;
}

/**
 * The blocks overlapping [top - margin, top + height + margin]. `top` past the
 * end (a view kept at the end while the total is only estimated) is taken as
 * the end.
 */
export function visibleRange(offsets: readonly number[], top: number, height: number, margin: number): BlockRange {
  const count = offsets.length - 1;
  if (count <= 0) return { first: 0, end: 0 };
  const total = offsets[count] as number;
  const start = Math.max(0, Math.min(top, total - height) - margin);
  const stop = Math.max(start, top) + height + margin;
  const first = Math.max(0, firstTopAfter(offsets, start) - 1);
  const end = Math.min(count, Math.max(first + 1, firstTopAfter(offsets, stop)));
  return { first, end };
}

/** The top that shows the end of a content of `total` in a view of `height`. */
export const endTop = (total: number, height: number) => Math.max(0, total - height);
