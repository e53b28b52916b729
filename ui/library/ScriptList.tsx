import { FileCode } from "lucide-react";
import { memo, useMemo, useRef, useState, type MouseEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { ScriptSummary } from "../api/types";
import { ScriptGrid } from "./ScriptGrid";
import type { ScriptHandlers } from "./scriptCells";
import { ScriptTable } from "./ScriptTable";
import type { SortState } from "./ScriptTableHeader";
import { readSortState, sortScripts, storeSortState, type SortDir, type SortKey } from "./sortScripts";
import { useNarrowerThan } from "./useNarrowerThan";
import { useRowDrag } from "./useRowDrag";

export interface ScriptListProps {
  /** The scripts to show, in the page's order (kept among equal sort values). */
  scripts: ScriptSummary[];
  runningScripts: ReadonlySet<string>;
  viewMode: "list" | "grid";
  onExecute: (event: MouseEvent, id: string) => void;
  onEdit: (id: string) => void;
  onToggleFavorite: (id: string) => void;
  onContextMenu: (event: MouseEvent, id: string) => void;
  /** The shown scripts' ids in their new order. */
  onReorder: (ids: string[]) => void;
  /** The element the list scrolls in (only the rows in its view are drawn); without it, the window. */
  scroller?: RefObject<HTMLElement | null>;
}

// Below this width the three least needed columns make room for the name.
const COMPACT_BELOW_PX = 700;

/**
 * The library's scripts as a sortable, reorderable list or as a grid of cards;
 * drawn again only when its props change.
 */
export const ScriptList = memo(function ScriptList({
  scripts,
  runningScripts,
  viewMode,
  onExecute,
  onEdit,
  onToggleFavorite,
  onContextMenu,
  onReorder,
  scroller,
}: ScriptListProps) {
  const { t } = useTranslation();
  const [sort, setSort] = useState<SortState>(readSortState);
  const [reorderMode, setReorderMode] = useState(false);
  const dragging = useRowDrag(scroller);
  const root = useRef<HTMLDivElement>(null);
  const compact = useNarrowerThan(root, COMPACT_BELOW_PX);
  const sorted = useMemo(() => sortScripts(scripts, sort.key, sort.dir), [scripts, sort]);

  const changeSort = (key: SortKey, dir: SortDir) => {
    setSort({ key, dir });
    storeSortState(key, dir);
  };

  // Leaving reorder mode drops a drag that is still going on.
  const endReorderMode = () => {
    setReorderMode(false);
    dragging.cancel();
  };

  const chooseColumn = (key: SortKey) => {
    if (key === sort.key) {
      changeSort(key, sort.dir === "asc" ? "desc" : "asc");
      return;
    }
    changeSort(key, key === "name" ? "asc" : "desc");
    endReorderMode();
  };

  // Reordering only makes sense on the custom order; leaving reorder mode
  // keeps it, so the user sees the order just made.
  const toggleReorder = () => {
    if (reorderMode) {
      endReorderMode();
      return;
    }
    changeSort("custom", sort.dir);
    setReorderMode(true);
  };

  // The same handlers for every row and card while these last: a row given
  // another script as the list scrolls keeps its buttons as they are.
  const handlers = useMemo<ScriptHandlers>(
    () => ({ onExecute, onEdit, onToggleFavorite, onContextMenu }),
    [onExecute, onEdit, onToggleFavorite, onContextMenu],
  );

  let content;
  if (sorted.length === 0) {
    content = (
      <div className="flex flex-col items-center justify-center gap-3 py-16 text-center text-foreground-subtle">
        <FileCode size={48} strokeWidth={1.5} />
        <p className="text-sm">{t("script.noMatchingScripts")}</p>
      </div>
    );
  } else if (viewMode === "grid") {
    content = <ScriptGrid scripts={sorted} running={runningScripts} handlers={handlers} scroller={scroller} />;
  } else {
    content = (
      <ScriptTable
        scripts={sorted}
        sort={sort}
        compact={compact}
        reorderMode={reorderMode}
        dragging={dragging}
        onSort={chooseColumn}
        onToggleReorder={toggleReorder}
        onReorder={onReorder}
        running={runningScripts}
        handlers={handlers}
        scroller={scroller}
      />
    );
  }

  return (
    <div ref={root} className="w-full">
      {content}
    </div>
  );
});
