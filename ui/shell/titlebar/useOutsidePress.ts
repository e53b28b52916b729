import { type RefObject, useEffect, useRef } from "react";

/**
 * Calls `onOutside` for a mouse press outside `inside` while `active`, and for
 * Escape: the ways a user expects a popup to go away.
 */
export function useOutsidePress(
  inside: RefObject<HTMLElement | null>,
  active: boolean,
  onOutside: () => void,
): void {
  const latest = useRef(onOutside);
  useEffect(() => {
    latest.current = onOutside;
  });
  useEffect(() => {
    if (!active) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target;
      if (target instanceof Node && inside.current?.contains(target)) return;
      latest.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") latest.current();
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [active, inside]);
}
