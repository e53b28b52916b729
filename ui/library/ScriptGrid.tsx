import type { RefObject } from "react";
import type { ScriptSummary } from "../api/types";
import { CARD_HEIGHT_PX, ScriptCard } from "./ScriptCard";
import type { ScriptHandlers } from "./scriptCells";
import { useFocusOnScript } from "./useFocusOnScript";
import { useVisibleRows } from "./useVisibleRows";

const GAP_PX = 12;
const MIN_CARD_WIDTH_PX = 220;
// The grid's padding on the left and right (px-4) and below (pb-4).
const SIDE_PADDING_PX = 16;
const OVERSCAN_ROWS = 3;

/** How many cards of at least the least width fit side by side in a grid `width` wide, padding included. */
export function cardsPerRow(width: number): number {
  const inner = width - 2 * SIDE_PADDING_PX;
  return Math.max(1, Math.floor((inner + GAP_PX) / (MIN_CARD_WIDTH_PX + GAP_PX)));
}

/**
 * The grid mode: cards in rows as wide as the view allows, only the rows in
 * sight on the page, each card kept by its place among the drawn ones.
 */
export function ScriptGrid({
  scripts,
  running,
  handlers,
  scroller,
}: {
  scripts: ScriptSummary[];
  running: ReadonlySet<string>;
  handlers: ScriptHandlers;
  scroller?: RefObject<HTMLElement | null>;
}) {
  const pitch = CARD_HEIGHT_PX + GAP_PX;
  const { body, width, start, end } = useVisibleRows(scroller, scripts.length, pitch, OVERSCAN_ROWS, cardsPerRow);
  const focus = useFocusOnScript(body);
  const columns = cardsPerRow(width);
  const rowsAbove = Math.floor(start / columns);
  const rowsBelow = Math.ceil(scripts.length / columns) - Math.ceil(end / columns);
  return (
    <div
      ref={body}
      role="list"
      {...focus}
      className="grid gap-3 px-4"
      style={{
        overflowAnchor: "none",
        gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
        gridAutoRows: CARD_HEIGHT_PX,
        paddingTop: rowsAbove * pitch,
        paddingBottom: rowsBelow * pitch + SIDE_PADDING_PX,
      }}
    >
      {scripts.slice(start, end).map((script, offset) => (
        <ScriptCard key={offset} script={script} running={running.has(script.id)} handlers={handlers} />
      ))}
    </div>
  );
}
