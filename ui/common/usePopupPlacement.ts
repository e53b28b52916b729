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
  const latestAnchor = useRef(anchor);
  useLayoutEffect(() => {
    latestAnchor.current = anchor;
  });

  useLayoutEffect(() => {
    const element = popup.current;
    if (!element) return undefined;
    const place = () => {
      const size = wantedSize(element);
      const viewport = { width: window.innerWidth, height: window.innerHeight };
      const { left, top, maxHeight, side } = placePopup(latestAnchor.current(), size, viewport, options);
      element.style.left = `${left}px`;
      element.style.top = `${top}px`;
      element.style.maxHeight = `${Math.min(maxHeight, size.height)}px`;
      element.dataset.side = side;
    };
    place();
    window.addEventListener("resize", place);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    // The content's own size: the popup's box is held by its max-height.
    for (const child of element.children) observer?.observe(child);
    return () => {
      window.removeEventListener("resize", place);
      observer?.disconnect();
    };
  });
  return popup;
}
