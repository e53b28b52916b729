import { useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import type { FolderChanges } from "../api/events";
import type { ConsoleSegment } from "./executionState";
import { endTop, estimateTextHeight, FALLBACK_METRICS, offsetsOf, visibleRange, type TextMetrics } from "./consoleWindow";
import { FileChangesView } from "./FileChangesView";

type Item =
  | { key: string; kind: "text"; text: string; lines: number }
  | { key: string; kind: "changes"; data: FolderChanges[] };

interface Measured {
  height: number;
  width: number;
  /** What was measured: the block's text or the file changes' list. */
  source: unknown;
}

const CHANGES_ESTIMATE = 120;
// A view within this of its end counts as at the end.
const END_SLACK = 8;
const MIN_MARGIN = 400;
// The height of a window not laid out yet (tests without a layout engine).
const FALLBACK_HEIGHT = 600;

function itemsOf(segments: readonly ConsoleSegment[]): Item[] {
  const items: Item[] = [];
  segments.forEach((segment, at) => {
    if (segment.type === "file_changes") {
      items.push({ key: `changes-${at}`, kind: "changes", data: segment.data });
      return;
    }
    const { output } = segment;
    for (let index = 0; index < output.blockCount; index++) {
      const block = output.block(index);
      items.push({ key: `${at}-${index}`, kind: "text", text: block.text, lines: block.lines });
    }
    if (output.tail !== "") {
      items.push({ key: `${at}-${output.blockCount}`, kind: "text", text: output.tail, lines: output.tailLines });
    }
  });
  return items;
}

const sourceOf = (item: Item): unknown => (item.kind === "text" ? item.text : item.data);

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
  const [measured, setMeasured] = useState<ReadonlyMap<string, Measured>>(new Map());
  const [atEnd, setAtEnd] = useState(true);

  const items = useMemo(() => itemsOf(segments), [segments]);
  const sizes = useMemo(
    () =>
      items.map((item) => {
        const known = measured.get(item.key);
        if (known && known.width === view.width && known.source === sourceOf(item)) return known.height;
        return item.kind === "text" ? estimateTextHeight(item.text, item.lines, metrics) : CHANGES_ESTIMATE;
      }),
    [items, measured, view.width, metrics],
  );
  const offsets = useMemo(() => offsetsOf(sizes), [sizes]);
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
    const found: [string, Measured][] = [];
    for (let at = first; at < end; at++) {
      const item = items[at] as Item;
      const actual = nodes.current.get(item.key)?.offsetHeight ?? 0;
      if (actual === 0 || actual === sizes[at]) continue;
      found.push([item.key, { height: actual, width: view.width, source: sourceOf(item) }]);
      if ((offsets[at + 1] as number) <= top) shift += actual - (sizes[at] as number);
    }
    if (atEnd) element.scrollTop = element.scrollHeight;
    else if (shift !== 0) element.scrollTop += shift;
    placedTop.current = element.scrollTop;
    // Heights are known only once laid out: measuring them is this effect's purpose.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (found.length > 0) setMeasured((old) => new Map([...old, ...found]));
  }, [items, sizes, offsets, first, end, top, atEnd, view.width]);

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
