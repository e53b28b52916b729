import { GripVertical } from "lucide-react";
import { memo, useCallback, type CSSProperties, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import type { ScriptSummary } from "../api/types";
import { formatListDate } from "./sortScripts";
import {
  CategoryLabel,
  DATE_TEXT,
  NameLines,
  RunButton,
  StarButton,
  StatusIcon,
  useRowActions,
  type ScriptHandlers,
} from "./scriptCells";

/** A row's height in pixels (h-11), the same for every row so that only those in sight need drawing. */
export const ROW_HEIGHT_PX = 44;

/** The widths of the list's columns, shared by the header and the rows. */
export const COLUMN = {
  run: "w-9 shrink-0 flex justify-center",
  name: "min-w-0 flex-1 px-2",
  category: "w-[120px] shrink-0 px-2",
  status: "w-[44px] shrink-0 flex justify-center",
  date: "w-[90px] shrink-0 px-2",
  count: "w-[96px] shrink-0 px-2 flex justify-end",
  star: "w-9 shrink-0 flex justify-center",
  grip: "w-6 shrink-0 flex justify-center",
};

export interface ScriptRowProps {
  script: ScriptSummary;
  /** Its place among the shown scripts, from 0. */
  index: number;
  running: boolean;
  handlers: ScriptHandlers;
  compact: boolean;
  /** The dragged row, drawn faint. */
  source: boolean;
  /** The row a dragged row would land on, marked along its top edge. */
  target: boolean;
  rowRef: (index: number, element: HTMLElement | null) => void;
  /** Present in reorder mode: the press on the row's grip handle. */
  onGripDown?: (event: PointerEvent<HTMLElement>) => void;
}

/**
 * A script in the list: one row of cells. Drawn again only when its props
 * change; the list gives a row's elements to another script as it scrolls.
 */
export const ScriptRow = memo(function ScriptRow({
  script,
  index,
  running,
  handlers,
  compact,
  source,
  target,
  rowRef,
  onGripDown,
}: ScriptRowProps) {
  const { t } = useTranslation();
  const actions = useRowActions(script.id, handlers);
  const style: CSSProperties | undefined = target ? { boxShadow: "inset 0 2px 0 0 var(--brand)" } : undefined;
  const ref = useCallback((element: HTMLElement | null) => rowRef(index, element), [rowRef, index]);
  return (
    <div
      ref={ref}
      role="row"
      data-script-id={script.id}
      // The header is the table's first row.
      aria-rowindex={index + 2}
      onDoubleClick={actions.edit}
      onContextMenu={actions.contextMenu}
      style={style}
      className={`group flex h-11 items-center border-b border-(--row-divider) ${
        source ? "bg-surface-100 opacity-40" : "hover:bg-surface-100"
      }`}
    >
      <div role="cell" className={COLUMN.run}>
        <RunButton running={running} onClick={actions.execute} size={15} />
      </div>
      <div role="cell" className={COLUMN.name}>
        <NameLines name={script.name} description={script.description} browser={script.script_type === "browser"} />
      </div>
      <div role="cell" className={`${COLUMN.category} text-xs`}>
        <CategoryLabel name={script.group_name} />
      </div>
      <div role="cell" className={COLUMN.status}>
        <StatusIcon status={script.last_status} />
      </div>
      <div role="cell" className={`${COLUMN.date} ${DATE_TEXT}`}>
        {script.last_executed_at ? formatListDate(script.last_executed_at) : t("script.notExecuted")}
      </div>
      {!compact && (
        <div role="cell" className={`${COLUMN.date} ${DATE_TEXT}`}>
          {formatListDate(script.created_at)}
        </div>
      )}
      {!compact && (
        <div role="cell" className={`${COLUMN.date} ${DATE_TEXT}`}>
          {formatListDate(script.updated_at)}
        </div>
      )}
      {!compact && (
        <div role="cell" className={`${COLUMN.count} ${DATE_TEXT}`}>
          {script.execution_count}
        </div>
      )}
      <div role="cell" className={COLUMN.star}>
        <StarButton favorite={script.favorite} onClick={actions.toggleFavorite} size={15} />
      </div>
      <div role="cell" className={COLUMN.grip}>
        {onGripDown && (
          <span
            data-testid="reorder-handle"
            onPointerDown={onGripDown}
            className="cursor-grab touch-none text-foreground-subtle hover:text-foreground"
          >
            <GripVertical size={14} />
          </span>
        )}
      </div>
    </div>
  );
});
