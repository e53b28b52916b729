import { useEffect, useRef } from "react";
import { getSetting, setSetting, setWindowOpacity } from "../../api";
import {
  currentWindow,
  type HostWindow,
  useHostEvent,
  type WindowPosition,
  windowEvents,
  type WindowSize,
} from "../../platform";

/** How long the window must rest before its size or position is stored. */
export const GEOMETRY_SETTLE_MS = 500;

// A maximised or minimised window's size and place are not the ones it should
// open with next time; the restored window's are kept instead.
async function showsRestored(window: HostWindow): Promise<boolean> {
  const [maximized, minimized] = await Promise.all([window.isMaximized(), window.isMinimized()]);
  return !maximized && !minimized;
}

// A maximised window opens maximised next time (over the restored size and
// place kept below); a minimised one says nothing of it.
async function storeSize(window: HostWindow, size: WindowSize): Promise<void> {
  // A window without area is on its way to or from the task bar.
  if (size.width <= 0 || size.height <= 0) return;
  const [maximized, minimized] = await Promise.all([window.isMaximized(), window.isMinimized()]);
  if (minimized) return;
  await setSetting("window_maximized", String(maximized));
  if (maximized) return;
  const scale = await window.scaleFactor();
  await setSetting("window_width", String(Math.round(size.width / scale)));
  await setSetting("window_height", String(Math.round(size.height / scale)));
}

async function storePosition(window: HostWindow, position: WindowPosition): Promise<void> {
  if (!(await showsRestored(window))) return;
  const scale = await window.scaleFactor();
  await setSetting("window_x", String(Math.round(position.x / scale)));
  await setSetting("window_y", String(Math.round(position.y / scale)));
}

// The stored opacity, put back after a move; full opacity needs nothing.
async function reapplyOpacity(): Promise<void> {
  const stored = await getSetting("window_opacity");
  if (stored === null || stored === undefined || stored === "") return;
  const opacity = Number(stored);
  if (opacity < 1) await setWindowOpacity(opacity);
}

/**
 * Keeps the main window's size, position and maximised state for the next start: each is
 * written once the window has rested for a moment (in logical pixels; the
 * events count physical ones), and the stored opacity is put back after
 * every move.
 */
export function useWindowGeometry(): void {
  const sizeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const positionTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useHostEvent<WindowSize>(windowEvents.resized, (size) => {
    clearTimeout(sizeTimer.current);
    sizeTimer.current = setTimeout(() => {
      storeSize(currentWindow(), size).catch((error: unknown) =>
        console.error("Failed to save window size:", error),
      );
    }, GEOMETRY_SETTLE_MS);
  });

  useHostEvent<WindowPosition>(windowEvents.moved, (position) => {
    reapplyOpacity().catch(() => undefined);
    clearTimeout(positionTimer.current);
    positionTimer.current = setTimeout(() => {
      storePosition(currentWindow(), position).catch((error: unknown) =>
        console.error("Failed to save window position:", error),
      );
    }, GEOMETRY_SETTLE_MS);
  });

  useEffect(
    () => () => {
      clearTimeout(sizeTimer.current);
      clearTimeout(positionTimer.current);
    },
    [],
  );
}
