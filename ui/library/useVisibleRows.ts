import { useLayoutEffect, useRef, useState, type RefObject } from "react";

/** The rows drawn: from `start` up to, not including, `end`. */
export interface RowRange {
  start: number;
  end: number;
}

/** A viewport's top and bottom, measured from the first row's top edge. */
export interface RowView {
  top: number;
  bottom: number;
}

/**
 * The rows of fixed `pitch` that are at least partly inside the view, with
 * `overscan` more on each side so that scrolling and tabbing find the next
 * rows already there.
 */
export function rowsInView(view: RowView, pitch: number, count: number, overscan: number): RowRange {
  if (count <= 0 || pitch <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, view.top) / pitch);
  const last = Math.ceil(Math.max(0, view.bottom) / pitch);
  const start = Math.min(count, Math.max(0, first - overscan));
  return { start, end: Math.max(start, Math.min(count, last + overscan)) };
}

// Before anything is laid out (and in jsdom, which lays nothing out) the
// view is taken as this tall, so the first rows are drawn at once.
const UNMEASURED_HEIGHT = 800;

/** Whether the rows `drawn` hold every row of `needed`. */
function holds(drawn: RowRange, needed: RowRange): boolean {
  return needed.start >= drawn.start && needed.end <= drawn.end;
}

const ONE_PER_ROW = () => 1;

// The rows past each edge of the view that the drawn rows must still cover to
// be kept: enough for the keyboard's next rows. A larger overscan moves the
// drawn rows less often, in larger steps.
const KEPT_MARGIN = 6;

/** The most rows a view as tall as `view` can show in part, with the overscan on both sides. */
function linesSpanned(view: RowView, pitch: number, overscan: number): number {
  return Math.ceil(Math.max(0, view.bottom - view.top) / pitch) + 1 + 2 * overscan;
}

/**
 * `rows` widened to `span` rows away from the list's ends: the same number of
 * rows is drawn wherever the view is inside the list, so that scrolling gives
 * the drawn rows other items instead of adding and dropping rows. At either
 * end the margin beyond it is not drawn, so the first drawing stays small.
 */
export function fixedSpan(rows: RowRange, span: number, count: number): RowRange {
  if (rows.start === 0 || rows.end === count || rows.end - rows.start >= span) return rows;
  const end = Math.min(count, rows.start + span);
  return { start: Math.max(0, end - span), end };
}

export interface VisibleRows extends RowRange {
  /** The rows' container, measured against the viewport. */
  body: RefObject<HTMLDivElement | null>;
  /** The container's inner width, 0 until measured. */
  width: number;
}

/**
 * Only the rows in sight of `count` rows of equal height, laid out one after
 * another in `body`: re-measured when `scroller` (or, without one, the
 * window) scrolls or changes size. `rowsPerPitch` turns a width into the
 * number of items per row, for grids.
 */
export function useVisibleRows(
  scroller: RefObject<HTMLElement | null> | undefined,
  count: number,
  pitch: number,
  overscan: number,
  itemsPerRow: (width: number) => number = ONE_PER_ROW,
): VisibleRows {
  const body = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, bottom: UNMEASURED_HEIGHT, width: 0 });
  // A scroller that encloses the rows gets its element after this hook's
  // effect has run on mounting (an enclosing element's ref is set after its
  // children's effects): the effect runs once more when it is there.
  const [scrollerSeen, setScrollerSeen] = useState(false);

  // A new count or row size moves the rows under a still viewport: measured again then too.
  useLayoutEffect(() => {
    const port = scroller?.current ?? null;
    if (scroller && !port && !scrollerSeen) {
      let cancelled = false;
      queueMicrotask(() => {
        if (!cancelled) setScrollerSeen(true);
      });
      return () => {
        cancelled = true;
      };
    }
    const measure = () => {
      const element = body.current;
      if (!element) return;
      const edges = port?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
      const box = element.getBoundingClientRect();
      const height = edges.bottom - edges.top > 0 ? edges.bottom - edges.top : UNMEASURED_HEIGHT;
      const next = { top: edges.top - box.top, bottom: edges.top - box.top + height, width: element.clientWidth };
      // The rows drawn for the last view stay while they still cover the rows
      // in sight and a margin past them: most scroll steps then draw nothing
      // new, and the row after the last one in sight is always there for the
      // keyboard to move to. A view of another size is taken at once: it
      // sets how many rows are drawn.
      const lines = (width: number) => Math.ceil(count / Math.max(1, itemsPerRow(width)));
      const margin = Math.max(1, Math.min(overscan - 2, KEPT_MARGIN));
      setView((current) =>
        current.width === next.width &&
        Math.abs(current.bottom - current.top - height) < 0.5 &&
        holds(
          rowsInView(current, pitch, lines(current.width), overscan),
          rowsInView(next, pitch, lines(next.width), margin),
        )
          ? current
          : next,
      );
    };
    measure();
    const target: HTMLElement | Window = port ?? window;
    target.addEventListener("scroll", measure, { passive: true });
    window.addEventListener("resize", measure);
    const observer = port && typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    if (port) observer?.observe(port);
    return () => {
      target.removeEventListener("scroll", measure);
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [scroller, count, pitch, overscan, itemsPerRow, scrollerSeen]);

  const perRow = Math.max(1, itemsPerRow(view.width));
  const lines = Math.ceil(count / perRow);
  const rows = fixedSpan(rowsInView(view, pitch, lines, overscan), linesSpanned(view, pitch, overscan), lines);
  return { body, width: view.width, start: rows.start * perRow, end: Math.min(count, rows.end * perRow) };
}
