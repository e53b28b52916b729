import { useLayoutEffect, useRef, type RefObject } from "react";
import { placePopup, type Anchor, type PlaceOptions, type Size } from "./placement";

/**
 * The size the popup asks for: its content's, whatever height it was last
 * given, but no taller than the max-height of its class.
 */
function wantedSize(element: HTMLElement): Size {
  element.style.maxHeight = "";
  const { width, height } = element.getBoundingClientRect();
  const cap = Number.parseFloat(getComputedStyle(element).maxHeight);
  return { width, height: Number.isNaN(cap) ? height : Math.min(height, cap) };
}

/**
 * Keeps a fixed-position popup inside the window, next to its anchor (see
 * placePopup): placed before the browser paints, and again when its content
 * grows or shrinks or the window changes size. The popup's element, given the
 * returned ref, gets its left, top and max-height here; it scrolls what does
 * not fit.
 */
export function usePopupPlacement<T extends HTMLElement>(
  anchor: () => Anchor,
  options: PlaceOptions = {},
): RefObject<T | null> {
  const popup = useRef<T>(null);
  const latest = useRef({ anchor, options });
  useLayoutEffect(() => {
    latest.current = { anchor, options };
  });

  // How to place it again, and how many elements its content had then.
  const placing = useRef<{ place(): void; watchContent(): void; count: number } | null>(null);

  // Once per popup: a render that changes nothing of its content (a hovered
  // option, a key) must not measure a list of thousands of options again.
  useLayoutEffect(() => {
    const element = popup.current;
    if (!element) return undefined;
    const place = () => {
      const size = wantedSize(element);
      const viewport = { width: window.innerWidth, height: window.innerHeight };
      const { left, top, maxHeight, side } = placePopup(latest.current.anchor(), size, viewport, latest.current.options);
      element.style.left = `${left}px`;
      element.style.top = `${top}px`;
      element.style.maxHeight = `${Math.min(maxHeight, size.height)}px`;
      element.dataset.side = side;
    };
    // The content's own size: the popup's box is held by its max-height.
    const sized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    const watchContent = () => {
      sized?.disconnect();
      for (const child of element.children) sized?.observe(child);
    };
    place();
    watchContent();
    window.addEventListener("resize", place);
    placing.current = { place, watchContent, count: element.childElementCount };
    return () => {
      window.removeEventListener("resize", place);
      sized?.disconnect();
      placing.current = null;
    };
  }, []);

  // A render that adds or takes content places the popup again before it is painted.
  useLayoutEffect(() => {
    const current = placing.current;
    const count = popup.current?.childElementCount;
    if (!current || count === undefined || count === current.count) return;
    current.count = count;
    current.watchContent();
    current.place();
  });
  return popup;
}
