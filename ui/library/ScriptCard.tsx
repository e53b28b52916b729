import { memo } from "react";
import type { ScriptSummary } from "../api/types";
import { formatListDate } from "./sortScripts";
import {
  CategoryLabel,
  DATE_TEXT,
  NameLines,
  RunButton,
  StarButton,
  useRowActions,
  type ScriptHandlers,
} from "./scriptCells";

/** Every card's height in pixels, so that the grid draws only the rows in sight. */
export const CARD_HEIGHT_PX = 124;

/** A script in the grid; drawn again only when its props change, its elements given to another script as the grid scrolls. */
export const ScriptCard = memo(function ScriptCard({
  script,
  running,
  handlers,
}: {
  script: ScriptSummary;
  running: boolean;
  handlers: ScriptHandlers;
}) {
  const actions = useRowActions(script.id, handlers);
  return (
    <div
      role="listitem"
      aria-label={script.name}
      data-script-id={script.id}
      onDoubleClick={actions.edit}
      onContextMenu={actions.contextMenu}
      style={{ height: CARD_HEIGHT_PX }}
      className="group flex min-w-0 flex-col gap-2 overflow-hidden rounded-lg border border-border bg-surface-100 p-3 text-sm hover:border-border-strong"
    >
      <div className="flex items-center justify-between">
        <RunButton running={running} onClick={actions.execute} size={13} />
        <StarButton favorite={script.favorite} onClick={actions.toggleFavorite} size={13} />
      </div>
      <NameLines name={script.name} description={script.description} browser={script.script_type === "browser"} />
      <div className="mt-auto flex items-center justify-between gap-2 border-t border-border pt-2 text-xs">
        <CategoryLabel name={script.group_name} />
        <span className={`${DATE_TEXT} shrink-0`}>{formatListDate(script.updated_at)}</span>
      </div>
    </div>
  );
});
