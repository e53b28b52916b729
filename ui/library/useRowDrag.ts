import { useRef, useState, type PointerEvent } from "react";

/** A row being dragged: where it came from and the row it would land on, in display order. */
export interface RowDrag {
  from: number;
  to: number;
}

export interface RowDragging {
  /** For drawing the source and the target. */
  drag: RowDrag | null;
  /** The ref callback of the row at the index, for its place on the screen. */
  rowRef(index: number): (element: HTMLElement | null) => void;
  /** A press on the row's handle. */
  start(event: PointerEvent<HTMLElement>, index: number): void;
  /** A pointer move over the list of `count` rows. */
  move(event: PointerEvent, count: number): void;
  /** The release: `drop` receives source and target when they differ. */
  end(drop: (from: number, to: number) => void): void;
  cancel(): void;
}

/** Dragging rows of a list by their handles to give them a new place. */
export function useRowDrag(): RowDragging {
  const rows = useRef<(HTMLElement | null)[]>([]);
  // The handlers read the ref; the state only draws the source and the target.
  const current = useRef<RowDrag | null>(null);
  const [drag, setDrag] = useState<RowDrag | null>(null);
  const update = (next: RowDrag | null) => {
    current.current = next;
    setDrag(next);
  };

  return {
    drag,
    rowRef: (index) => (element) => {
      rows.current[index] = element;
    },
    start: (event, index) => {
      event.preventDefault();
      event.stopPropagation();
      // Captured, the moves and the release reach the handle (and through it
      // the list) even when the pointer leaves the window.
      event.currentTarget.setPointerCapture?.(event.pointerId);
      update({ from: index, to: index });
    },
    move: (event, count) => {
      const dragging = current.current;
      if (!dragging) return;
      for (let index = 0; index < count; index++) {
        const box = rows.current[index]?.getBoundingClientRect();
        if (box && box.top <= event.clientY && box.bottom >= event.clientY) {
          if (index !== dragging.to) update({ from: dragging.from, to: index });
          return;
        }
      }
      // Between and outside the rows the target stays.
    },
    end: (drop) => {
      const dragging = current.current;
      if (!dragging) return;
      update(null);
      if (dragging.from !== dragging.to) drop(dragging.from, dragging.to);
    },
    cancel: () => update(null),
  };
}
