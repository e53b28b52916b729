import { useLayoutEffect, useRef } from "react";

/**
 * Calls `onEscape` when Escape is pressed anywhere in the window while
 * `active`. The listener is attached before the browser paints, so a key
 * pressed as soon as a dialog or menu can be seen already reaches it; an
 * effect that ran after the paint would lose such a key. An input method's
 * composition keeps its Escape.
 */
export function useEscapeKey(active: boolean, onEscape: () => void): void {
  const latest = useRef(onEscape);
  useLayoutEffect(() => {
    latest.current = onEscape;
  });
  useLayoutEffect(() => {
    if (!active) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      event.preventDefault();
      latest.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [active]);
}
