import type { Script } from "../api/types";
import type { RowActions } from "./scriptCells";
import { ScriptRow } from "./ScriptRow";
import { ScriptTableHeader, type ScriptTableHeaderProps } from "./ScriptTableHeader";
import { moveId } from "./sortScripts";
import type { RowDragging } from "./useRowDrag";

export interface ScriptTableProps extends ScriptTableHeaderProps {
  /** In display order. */
  scripts: Script[];
  dragging: RowDragging;
  onReorder: (ids: string[]) => void;
  actionsOf: (script: Script) => RowActions;
}

/** The list mode: a header and a row per script; in reorder mode rows are dragged by their handles. */
export function ScriptTable({ scripts, dragging, onReorder, actionsOf, ...header }: ScriptTableProps) {
  const { drag } = dragging;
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
      role="table"
      className="px-2 pb-2 text-sm"
      onPointerMove={(event) => dragging.move(event, scripts.length)}
      onPointerUp={() => dragging.end(drop)}
      onPointerCancel={dragging.cancel}
    >
      <ScriptTableHeader {...header} />
      <div role="rowgroup">
        {scripts.map((script, index) => {
          const source = drag !== null && drag.from === index;
          return (
            <ScriptRow
              key={script.id}
              script={script}
              actions={actionsOf(script)}
              compact={header.compact}
              source={source}
              target={drag !== null && drag.to === index && !source}
              rowRef={dragging.rowRef(index)}
              onGripDown={header.reorderMode ? (event) => dragging.start(event, index) : undefined}
            />
          );
        })}
      </div>
    </div>
  );
}
