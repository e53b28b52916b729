import { type RefObject, useEffect, useRef } from "react";
import { useEscapeKey } from "../../common/useEscapeKey";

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
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [active, inside]);
  useEscapeKey(active, onOutside);
}
