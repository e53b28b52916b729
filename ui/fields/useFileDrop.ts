import { useEffect, useRef } from "react";
import { onDragDrop, type DragDropEvent } from "../platform";

export interface FileDropHandlers {
  /** Files were dropped onto the target with this id. */
  onDrop(targetId: string, paths: string[]): void;
  /** Dragged files came over the target with this id. */
  onEnter(targetId: string): void;
  /** Dragged files left the current target (or were dropped). */
  onLeave(): void;
}

/**
 * The drop target under a position. The host reports positions in device
 * pixels; the page lays out in CSS pixels.
 */
function targetAt(position: DragDropEvent["position"]): string | null {
  const ratio = window.devicePixelRatio || 1;
  // Not every page engine offers the hit test (test environments do not).
  const element = document.elementFromPoint?.(position.x / ratio, position.y / ratio);
  return element?.closest("[data-drop-id]")?.getAttribute("data-drop-id") ?? null;
}

/**
 * Files dragged from the desktop onto elements carrying `data-drop-id`. The web
 * view never sees the paths of dragged files, so the drag is followed through
 * the host's events and matched to elements by position.
 */
export function useFileDrop(handlers: FileDropHandlers): void {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });

  useEffect(() => {
    let current: string | null = null;
    const leave = () => {
      if (current === null) return;
      current = null;
      latest.current.onLeave();
    };

    const handle = (event: DragDropEvent) => {
      switch (event.type) {
        case "over": {
          const target = targetAt(event.position);
          if (target === current) return;
          leave();
          current = target;
          if (target !== null) latest.current.onEnter(target);
          return;
        }
        case "drop": {
          const target = targetAt(event.position);
          leave();
          const paths = event.paths ?? [];
          if (target !== null && paths.length > 0) latest.current.onDrop(target, paths);
          return;
        }
        case "leave":
          leave();
          return;
      }
    };

    let active = true;
    let stop: (() => void) | undefined;
    void onDragDrop(handle).then((unlisten) => {
      // Removed before the subscription came back: undo it at once.
      if (active) stop = unlisten;
      else unlisten();
    });
    return () => {
      active = false;
      stop?.();
    };
  }, []);
}
