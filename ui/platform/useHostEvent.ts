import { useEffect, useRef } from "react";
import { listen } from "./bridge";

/**
 * Receives a host event while the component is mounted. The handler may change
 * on every render; the latest one is called.
 */
export function useHostEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    void listen<T>(event, (payload) => latest.current(payload)).then((unlisten) => {
      // Unmounted before the registration came back: undo it at once.
      if (active) stop = unlisten;
      else unlisten();
    });
    return () => {
      active = false;
      stop?.();
    };
  }, [event]);
}
