import { useRef, type RefObject } from "react";
import type { ScriptSummary } from "../api/types";
import type { ScriptHandlers } from "./scriptCells";
import { ROW_HEIGHT_PX, ScriptRow } from "./ScriptRow";
import { ScriptTableHeader, type ScriptTableHeaderProps } from "./ScriptTableHeader";
import { moveId } from "./sortScripts";
import { useFocusOnScript } from "./useFocusOnScript";
import type { RowDragging } from "./useRowDrag";
import { useVisibleRows } from "./useVisibleRows";

export interface ScriptTableProps extends ScriptTableHeaderProps {
  /** In display order. */
  scripts: ScriptSummary[];
  dragging: RowDragging;
  onReorder: (ids: string[]) => void;
  /** The scripts running now. */
  running: ReadonlySet<string>;
  handlers: ScriptHandlers;
  /** The element the list scrolls in; without it, the window. */
  scroller?: RefObject<HTMLElement | null>;
}

// Rows drawn beyond each edge of the view: scrolling gives the drawn rows
// other scripts each time the view has moved by ten rows.
const OVERSCAN_ROWS = 16;

/**
 * The list mode: a header and a row per script, of which only those in sight
 * are on the page; in reorder mode rows are dragged by their handles. The
 * drawn rows are kept by their place among the drawn ones, not by script:
 * scrolling gives the same row elements the next scripts instead of making
 * rows and dropping them.
 */
export function ScriptTable({
  scripts,
  dragging,
  onReorder,
  running,
  handlers,
  scroller,
  ...header
}: ScriptTableProps) {
  const { drag } = dragging;
  const table = useRef<HTMLDivElement>(null);
  const { body, start, end } = useVisibleRows(scroller, scripts.length, ROW_HEIGHT_PX, OVERSCAN_ROWS);
  const focus = useFocusOnScript(body);
  const drop = (from: number, to: number) =>
    onReorder(
      moveId(
        scripts.map((script) => script.id),
        from,
        to,
      ),
    );

  return (
    <div
      ref={table}
      role="table"
      aria-rowcount={scripts.length + 1}
      className="px-2 pb-2 text-sm"
      onPointerMove={dragging.move}
      onPointerUp={() => dragging.end(drop)}
      onPointerCancel={dragging.cancel}
    >
      <ScriptTableHeader {...header} />
      <div
        ref={body}
        role="rowgroup"
        {...focus}
        style={{
          paddingTop: start * ROW_HEIGHT_PX,
          paddingBottom: (scripts.length - end) * ROW_HEIGHT_PX,
          // A row in sight shows another script after a scroll: the browser
          // must not take it as the anchor that holds the view in place.
          overflowAnchor: "none",
        }}
      >
        {scripts.slice(start, end).map((script, offset) => {
          const index = start + offset;
          const source = drag !== null && drag.from === index;
          return (
            <ScriptRow
              key={offset}
              script={script}
              index={index}
              running={running.has(script.id)}
              handlers={handlers}
              compact={header.compact}
              source={source}
              target={drag !== null && drag.to === index && !source}
              rowRef={dragging.rowRef}
              onGripDown={
                header.reorderMode ? (event) => dragging.start(event, index, table.current) : undefined
              }
            />
          );
        })}
      </div>
    </div>
  );
}
