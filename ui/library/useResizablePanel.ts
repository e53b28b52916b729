import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { getSetting, setSetting } from "../api";
import { clampSize, storedPanelSize } from "./panelSize";

export interface ResizablePanelOptions {
  direction: "horizontal" | "vertical";
  initialSize: number;
  minSize: number;
  maxSize: number;
  /** The setting under which the size is kept between sessions. */
  storageKey?: string;
  /** For a panel whose handle is on its leading edge: dragging towards the start grows it. */
  reverse?: boolean;
}

// Long enough that a drag writes once when it settles, not on every move.
const SAVE_DELAY_MS = 500;

export function useResizablePanel({
  direction,
  initialSize,
  minSize,
  maxSize,
  storageKey,
  reverse = false,
}: ResizablePanelOptions) {
  const [size, setSize] = useState(initialSize);
  const drag = useRef<{ start: number; startSize: number } | null>(null);
  // Read by the handlers, which are made once.
  const settings = useRef({ direction, minSize, maxSize, reverse, size });
  useEffect(() => {
    settings.current = { direction, minSize, maxSize, reverse, size };
  });

  // Read once, with the options the panel first had: the stored size only
  // matters when the panel first appears.
  const firstOptions = useRef({ storageKey, minSize, maxSize });
  useEffect(() => {
    const { storageKey: key, minSize: min, maxSize: max } = firstOptions.current;
    if (!key) return;
    let active = true;
    getSetting(key)
      .then((text) => {
        const stored = storedPanelSize(text, min, max);
        if (active && stored !== null) setSize(stored);
      })
      .catch(() => {
        // Keep the initial size.
      });
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => {
    if (!storageKey) return;
    const timer = setTimeout(() => {
      setSetting(storageKey, String(size)).catch(() => {
        // The size is only a convenience; a failed write loses nothing else.
      });
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [size, storageKey]);

  useEffect(() => {
    const coordinate = (event: globalThis.MouseEvent) =>
      settings.current.direction === "horizontal" ? event.clientX : event.clientY;
    const onMove = (event: globalThis.MouseEvent) => {
      const current = drag.current;
      if (!current) return;
      const { minSize: min, maxSize: max, reverse: backwards } = settings.current;
      const delta = coordinate(event) - current.start;
      setSize(clampSize(current.startSize + (backwards ? -delta : delta), min, max));
    };
    const endDrag = () => {
      if (!drag.current) return;
      drag.current = null;
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", endDrag);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", endDrag);
      endDrag();
    };
  }, []);

  const onMouseDown = useCallback((event: MouseEvent) => {
    event.preventDefault();
    const horizontal = settings.current.direction === "horizontal";
    drag.current = {
      start: horizontal ? event.clientX : event.clientY,
      startSize: settings.current.size,
    };
    // On the body so the cursor stays while the pointer leaves the handle.
    document.body.style.cursor = horizontal ? "col-resize" : "row-resize";
    document.body.style.userSelect = "none";
  }, []);

  return { size, onMouseDown };
}
