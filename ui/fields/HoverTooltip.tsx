import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { usePopupPlacement } from "../common/usePopupPlacement";

const SHOW_AFTER_MS = 300;

/**
 * A tooltip that follows the pointer: shown once the pointer has rested on
 * the control for a moment, gone when it leaves. Drawn on the page's body, so
 * a moved or clipped card does not displace or cut it. A press or a key hides it.
 */
export function HoverTooltip({ content, children }: { content: string; children: ReactNode }) {
  const [shownAt, setShownAt] = useState<{ x: number; y: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  // Like the page's other tooltips, a key or a press sends it away.
  useEffect(() => {
    if (!shownAt) return undefined;
    const hide = () => {
      stop();
      setShownAt(null);
    };
    document.addEventListener("keydown", hide, true);
    return () => document.removeEventListener("keydown", hide, true);
  }, [shownAt]);

  const wait = (event: MouseEvent) => {
    const at = { x: event.clientX, y: event.clientY };
    stop();
    timer.current = setTimeout(() => setShownAt(at), SHOW_AFTER_MS);
  };
  const leave = () => {
    stop();
    setShownAt(null);
  };

  return (
    <span className="inline-flex" onMouseEnter={wait} onMouseMove={wait} onMouseLeave={leave} onMouseDown={leave}>
      {children}
      {shownAt && createPortal(<Tip at={shownAt} content={content} />, document.body)}
    </span>
  );
}

/** Above and right of the pointer, below it when there is no room above, and never out of the window. */
function Tip({ at, content }: { at: { x: number; y: number }; content: string }) {
  const box = usePopupPlacement<HTMLDivElement>(
    () => ({ left: at.x + 12, top: at.y - 8, right: at.x + 12, bottom: at.y + 18 }),
    { preferred: "above" },
  );
  return (
    <div
      ref={box}
      role="tooltip"
      className="pointer-events-none fixed z-[9999] overflow-hidden rounded-md border border-border-strong bg-surface-100 px-2 py-1 text-[11px] whitespace-pre-line text-foreground shadow-lg"
      style={{ maxWidth: 240 }}
    >
      {content}
    </div>
  );
}
