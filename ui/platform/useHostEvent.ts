import { useEffect, useRef } from "react";
import { listen, type PayloadRun } from "./bridge";

/**
 * Receives a host event while the component is mounted. The handlers may
 * change on every render; the latest ones are called. `onRun`, when given,
 * takes runs of alike payloads at once (see listen).
 */
export function useHostEvent<T>(
  event: string,
  handler: (payload: T) => void,
  onRun?: (run: PayloadRun<T>) => void,
): void {
  const latest = useRef(handler);
  const latestRun = useRef(onRun);
  useEffect(() => {
    latest.current = handler;
    latestRun.current = onRun;
  });
  const takesRuns = onRun !== undefined;
  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    const run = takesRuns ? (payloads: PayloadRun<T>) => latestRun.current?.(payloads) : undefined;
    void listen<T>(event, (payload) => latest.current(payload), run).then((unlisten) => {
      // Unmounted before the registration came back: undo it at once.
      if (active) stop = unlisten;
      else unlisten();
    });
    return () => {
      active = false;
      stop?.();
    };
  }, [event, takesRuns]);
}
