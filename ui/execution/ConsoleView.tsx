import { useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { ConsolePlaces, sourceOf, type ConsoleItem, type FoundHeight } from "./consolePlaces";
import { endTop, FALLBACK_METRICS, visibleRange, type TextMetrics } from "./consoleWindow";
import type { ConsoleSegment } from "./executionState";
import { FileChangesView } from "./FileChangesView";

// A view within this of its end counts as at the end.
const END_SLACK = 8;
const MIN_MARGIN = 400;
// The height of a window not laid out yet (tests without a layout engine).
const FALLBACK_HEIGHT = 600;

function measureText(probe: HTMLElement | null, width: number): TextMetrics {
  const box = probe?.getBoundingClientRect();
  if (!box || box.height === 0 || box.width === 0 || width === 0) return FALLBACK_METRICS;
  const charWidth = box.width / (probe?.textContent?.length ?? 1);
  return { lineHeight: box.height, columns: Math.max(1, Math.floor(width / charWidth)) };
}

export interface ConsoleViewProps {
  segments: readonly ConsoleSegment[];
  /** Shown instead of the output when there is none. */
  empty?: ReactNode;
  onContextMenu?: (event: MouseEvent) => void;
}

/**
 * A console's output, wrapped, laying out only the blocks near the view: the
 * others stand as space of their measured (or estimated) height. The view
 * stays at the end while output comes, unless the user scrolled up; scrolling
 * back to the end follows the output again.
 */
export function ConsoleView({ segments, empty, onContextMenu }: ConsoleViewProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLPreElement>(null);
  const nodes = useRef(new Map<string, HTMLElement>());
  const placedTop = useRef(0);
  const [view, setView] = useState({ top: 0, height: 0, width: 0 });
  const [metrics, setMetrics] = useState<TextMetrics>(FALLBACK_METRICS);
  const [atEnd, setAtEnd] = useState(true);
  // The items and their places, kept across drawings; heights the layout
  // found other than those assumed draw again.
  const [places] = useState(() => new ConsolePlaces());
  const [found, setFound] = useState<readonly FoundHeight[]>([]);
  const placed = useMemo(() => {
    places.update(segments, view.width, metrics, found);
    return { items: places.items, sizes: places.sizes, offsets: places.offsets };
  }, [places, segments, view.width, metrics, found]);
  const { items, sizes, offsets } = placed;
  const total = offsets[offsets.length - 1] ?? 0;
  const height = view.height || FALLBACK_HEIGHT;
  const top = atEnd ? endTop(total, height) : view.top;
  const { first, end } = visibleRange(offsets, top, height, Math.max(MIN_MARGIN, height));

  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    const gap = element.scrollHeight - element.scrollTop - element.clientHeight;
    if (gap <= END_SLACK) setAtEnd(true);
    else if (element.scrollTop < placedTop.current - 1) setAtEnd(false);
    placedTop.current = element.scrollTop;
    setView((old) => (old.top === element.scrollTop ? old : { ...old, top: element.scrollTop }));
  };

  // The size of the view, and the text's metrics at its width.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const update = () => {
      const width = content.current?.clientWidth ?? 0;
      setView((old) =>
        old.width === width && old.height === element.clientHeight ? old : { ...old, width, height: element.clientHeight },
      );
      setMetrics((old) => {
        const next = measureText(probe.current, width);
        return old.lineHeight === next.lineHeight && old.columns === next.columns ? old : next;
      });
    };
    update();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(update);
    observer.observe(element);
    if (content.current) observer.observe(content.current);
    return () => observer.disconnect();
  }, []);

  // After each render: take the rendered blocks' heights, keep what the user
  // looks at in place (or the end in view), and lay out again with the
  // heights that were not what this layout assumed.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    let shift = 0;
    const heights: FoundHeight[] = [];
    for (let at = first; at < end; at++) {
      const item = items[at] as ConsoleItem;
      const actual = nodes.current.get(item.key)?.offsetHeight ?? 0;
      if (actual === 0 || actual === sizes[at]) continue;
      heights.push({ at, key: item.key, measured: { height: actual, width: view.width, source: sourceOf(item) } });
      if ((offsets[at + 1] as number) <= top) shift += actual - (sizes[at] as number);
    }
    if (atEnd) element.scrollTop = element.scrollHeight;
    else if (shift !== 0) element.scrollTop += shift;
    placedTop.current = element.scrollTop;
    // Heights are known only once laid out: measuring them is this effect's purpose.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (heights.length > 0) setFound(heights);
  }, [placed, items, sizes, offsets, first, end, top, atEnd, view.width]);

  const place = (key: string) => (node: HTMLElement | null) => {
    if (node) nodes.current.set(key, node);
    else nodes.current.delete(key);
  };

  return (
    <div
      ref={scroller}
      data-testid="console-output"
      onScroll={onScroll}
      onContextMenu={onContextMenu}
      // Its size comes from the panel, never from the output: contained, the
      // lines a frame adds are laid out and repainted within it alone.
      style={{ overflowAnchor: "none", contain: "strict" }}
      className="relative min-h-0 flex-1 overflow-auto px-3 pb-2 font-mono text-xs text-foreground"
    >
      <pre ref={probe} aria-hidden className="invisible absolute top-0 left-0 whitespace-pre">
        0000000000
      </pre>
      <div ref={content}>
        {items.length === 0 && empty}
        <div style={{ height: offsets[first] }} />
        {items.slice(first, end).map((item) =>
          item.kind === "text" ? (
            <pre key={item.key} ref={place(item.key)} className="break-words whitespace-pre-wrap">
              {item.text}
            </pre>
          ) : (
            <div key={item.key} ref={place(item.key)} className="pt-2">
              <div className="border-t border-border pt-2">
                <FileChangesView folders={item.data} />
              </div>
            </div>
          ),
        )}
        <div style={{ height: total - (offsets[end] as number) }} />
      </div>
    </div>
  );
}
