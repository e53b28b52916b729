import { useEffect, useRef } from "react";

/**
 * Opens a view's editor each time the page's create counter moves on while the
 * view is shown. The count the view finds when it appears opens nothing, so
 * coming back to a view does not repeat an earlier press.
 */
export function useCreateTrigger(trigger: number, open: () => void) {
  const seen = useRef(trigger);
  const latestOpen = useRef(open);
  useEffect(() => {
    latestOpen.current = open;
  });
  useEffect(() => {
    if (trigger === seen.current) return;
    seen.current = trigger;
    if (trigger > 0) latestOpen.current();
  }, [trigger]);
}
