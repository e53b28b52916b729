import { useCallback, useEffect, useRef, useState, type PointerEvent, type RefObject } from "react";

/** A row being dragged: where it came from and the row it would land on, in display order. */
export interface RowDrag {
  from: number;
  to: number;
}

export interface RowDragging {
  /** For drawing the source and the target. */
  drag: RowDrag | null;
  /**
   * Takes the element of the row at the index (null when it leaves the page),
   * for its place on the screen; the same function while the list lasts.
   */
  rowRef(index: number, element: HTMLElement | null): void;
  /**
   * A press on the row's handle. The pointer is held by `surface` (the list,
   * which stays while rows scrolled out of sight are dropped), else by the handle.
   */
  start(event: PointerEvent<HTMLElement>, index: number, surface?: HTMLElement | null): void;
  /** A pointer move over the list. */
  move(event: PointerEvent): void;
  /** The release: `drop` receives source and target when they differ. */
  end(drop: (from: number, to: number) => void): void;
  cancel(): void;
}

// Within this distance of the scroller's top or bottom edge a drag scrolls
// the list, faster the closer it gets; the top band also covers the sticky header.
const EDGE_PX = 64;
const MAX_STEP_PX = 18;

/** How far a frame scrolls for a pointer at `y` in a scroller spanning `top`..`bottom`. */
export function edgeScrollStep(y: number, top: number, bottom: number): number {
  const band = Math.min(EDGE_PX, (bottom - top) / 3);
  if (band <= 0) return 0;
  if (y < top + band) return -Math.ceil(MAX_STEP_PX * Math.min(1, (top + band - y) / band));
  if (y > bottom - band) return Math.ceil(MAX_STEP_PX * Math.min(1, (y - (bottom - band)) / band));
  return 0;
}

/**
 * Dragging rows of a list by their handles to give them a new place; held
 * near an edge of `scroller`, the drag scrolls the list.
 */
export function useRowDrag(scroller?: RefObject<HTMLElement | null>): RowDragging {
  // Only the rows on the page; a row scrolled away takes itself out.
  const rows = useRef(new Map<number, HTMLElement>());
  // The handlers read the ref; the state only draws the source and the target.
  const current = useRef<RowDrag | null>(null);
  const pointerY = useRef<number | null>(null);
  const frame = useRef<number | null>(null);
  const [drag, setDrag] = useState<RowDrag | null>(null);
  const update = (next: RowDrag | null) => {
    current.current = next;
    setDrag(next);
  };

  const stopScrolling = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
  };
  useEffect(() => stopScrolling, []);
  const rowRef = useCallback((index: number, element: HTMLElement | null) => {
    if (element) rows.current.set(index, element);
    else rows.current.delete(index);
  }, []);

  // The target is the row under the pointer; between and outside the rows it stays.
  const retarget = (y: number) => {
    const dragging = current.current;
    if (!dragging) return;
    for (const [index, element] of rows.current) {
      const box = element.getBoundingClientRect();
      if (box.top <= y && box.bottom >= y) {
        if (index !== dragging.to) update({ from: dragging.from, to: index });
        return;
      }
    }
  };

  const scrollTick = () => {
    frame.current = null;
    const element = scroller?.current;
    const y = pointerY.current;
    if (!current.current || !element || y === null) return;
    const box = element.getBoundingClientRect();
    const step = edgeScrollStep(y, box.top, box.bottom);
    if (step !== 0) {
      const before = element.scrollTop;
      element.scrollBy({ top: step });
      // The rows moved under a still pointer.
      if (element.scrollTop !== before) retarget(y);
    }
    frame.current = requestAnimationFrame(scrollTick);
  };

  return {
    drag,
    rowRef,
    start: (event, index, surface) => {
      event.preventDefault();
      event.stopPropagation();
      // Captured, the moves and the release reach the list even when the
      // pointer leaves the window.
      (surface ?? event.currentTarget).setPointerCapture?.(event.pointerId);
      update({ from: index, to: index });
      pointerY.current = event.clientY;
      if (scroller && typeof requestAnimationFrame !== "undefined" && frame.current === null) {
        frame.current = requestAnimationFrame(scrollTick);
      }
    },
    move: (event) => {
      if (!current.current) return;
      pointerY.current = event.clientY;
      retarget(event.clientY);
    },
    end: (drop) => {
      const dragging = current.current;
      stopScrolling();
      if (!dragging) return;
      update(null);
      if (dragging.from !== dragging.to) drop(dragging.from, dragging.to);
    },
    cancel: () => {
      stopScrolling();
      update(null);
    },
  };
}
