// Where a popup (a drop-down list, a context menu) goes so that all of it
// stays inside the window. A popup opens below what opened it; when the room
// below is too small it opens above, and when neither side holds it, it takes
// the larger side and scrolls. A popup at a point (the pointer) hides nothing
// by covering it: one that fits on neither side moves up as far as it must,
// and scrolls only when it is taller than the window.

export interface Anchor {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  /** The popup is no taller than this; what does not fit scrolls. */
  maxHeight: number;
  side: "below" | "above";
}

/** The least room kept between a popup and the window's edges. */
export const WINDOW_MARGIN = 4;

export interface PlaceOptions {
  /** Pixels between the anchor and the popup. */
  gap?: number;
  /** The side the popup takes when it fits there. */
  preferred?: Placement["side"];
  /** Whether the popup starts where the anchor starts, or ends where it ends. */
  align?: "start" | "end";
}

/**
 * Places a popup of `size` next to `anchor` (a control's box, or a point as a
 * box of no size) inside a window of `viewport`.
 */
export function placePopup(
  anchor: Anchor,
  size: Size,
  viewport: Size,
  { gap = 0, preferred = "below", align = "start" }: PlaceOptions = {},
): Placement {
  const room = {
    below: viewport.height - WINDOW_MARGIN - (anchor.bottom + gap),
    above: anchor.top - gap - WINDOW_MARGIN,
  };
  const other = preferred === "below" ? "above" : "below";
  const side = size.height <= room[preferred] || room[preferred] >= room[other] ? preferred : other;
  const left = horizontalPlace(anchor, size, viewport, align);
  if (anchor.top === anchor.bottom && size.height > room[side]) {
    const maxHeight = Math.max(0, viewport.height - 2 * WINDOW_MARGIN);
    const top = Math.max(WINDOW_MARGIN, viewport.height - WINDOW_MARGIN - size.height);
    return { left, top, maxHeight, side };
  }
  const maxHeight = Math.max(0, room[side]);
  const height = Math.min(size.height, maxHeight);
  const top = side === "below" ? anchor.bottom + gap : anchor.top - gap - height;
  return { left, top: Math.max(WINDOW_MARGIN, top), maxHeight, side };
}

/** Where the anchor starts (or ends where it ends), moved as far as the window's edges ask. */
function horizontalPlace(anchor: Anchor, size: Size, viewport: Size, align: "start" | "end"): number {
  const start = align === "start" ? anchor.left : anchor.right - size.width;
  return Math.max(WINDOW_MARGIN, Math.min(start, viewport.width - WINDOW_MARGIN - size.width));
}

/** The box of a point, for a popup that opens where the pointer is. */
export function pointAnchor(x: number, y: number): Anchor {
  return { left: x, top: y, right: x, bottom: y };
}
