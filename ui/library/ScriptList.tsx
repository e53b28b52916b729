import {
  CircleCheck,
  CircleMinus,
  CircleX,
  FileCode,
  Globe,
  GripVertical,
  LoaderCircle,
  Play,
  Star,
} from "lucide-react";
import {
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type PointerEvent,
  type RefObject,
} from "react";
import { useTranslation } from "react-i18next";
import type { Script } from "../api/types";
import { categoryColor } from "./categories";
import {
  formatListDate,
  moveId,
  readSortState,
  sortScripts,
  storeSortState,
  type SortDir,
  type SortKey,
} from "./sortScripts";

export interface ScriptListProps {
  /** The scripts to show, in the page's order (kept among equal sort values). */
  scripts: Script[];
  runningScripts: ReadonlySet<string>;
  viewMode: "list" | "grid";
  onExecute: (event: MouseEvent, id: string) => void;
  onEdit: (id: string) => void;
  onToggleFavorite: (id: string) => void;
  onContextMenu: (event: MouseEvent, id: string) => void;
  /** The shown scripts' ids in their new order. */
  onReorder: (ids: string[]) => void;
}

// Below this width the three least needed columns make room for the name.
const COMPACT_BELOW_PX = 700;

interface SortState {
  key: SortKey;
  dir: SortDir;
}

interface Drag {
  from: number;
  to: number;
}

/** The library's scripts as a sortable, reorderable list or as a grid of cards. */
export function ScriptList({
  scripts,
  runningScripts,
  viewMode,
  onExecute,
  onEdit,
  onToggleFavorite,
  onContextMenu,
  onReorder,
}: ScriptListProps) {
  const { t } = useTranslation();
  const [sort, setSort] = useState<SortState>(readSortState);
  const [reorderMode, setReorderMode] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const compact = useNarrowerThan(root, COMPACT_BELOW_PX);
  const sorted = useMemo(() => sortScripts(scripts, sort.key, sort.dir), [scripts, sort]);

  const changeSort = (key: SortKey, dir: SortDir) => {
    setSort({ key, dir });
    storeSortState(key, dir);
  };

  const chooseColumn = (key: SortKey) => {
    if (key === sort.key) {
      changeSort(key, sort.dir === "asc" ? "desc" : "asc");
      return;
    }
    changeSort(key, key === "name" ? "asc" : "desc");
    setReorderMode(false);
  };

  // Reordering only makes sense on the custom order; leaving reorder mode
  // keeps it, so the user sees the order just made.
  const toggleReorder = () => {
    if (!reorderMode) changeSort("custom", sort.dir);
    setReorderMode(!reorderMode);
  };

  const rowActions = (script: Script): RowActions => ({
    running: runningScripts.has(script.id),
    execute: (event) => {
      event.stopPropagation();
      onExecute(event, script.id);
    },
    toggleFavorite: (event) => {
      event.stopPropagation();
      onToggleFavorite(script.id);
    },
    edit: () => onEdit(script.id),
    contextMenu: (event) => {
      event.preventDefault();
      onContextMenu(event, script.id);
    },
  });

  let content;
  if (sorted.length === 0) {
    content = (
      <div className="flex flex-col items-center justify-center gap-3 py-16 text-center text-foreground-subtle">
        <FileCode size={48} strokeWidth={1.5} />
        <p className="text-sm">{t("script.noMatchingScripts")}</p>
      </div>
    );
  } else if (viewMode === "grid") {
    content = (
      <div
        role="list"
        className="grid gap-3 px-4 pb-4"
        style={{ gridTemplateColumns: "repeat(auto-fill, minmax(220px, 1fr))" }}
      >
        {sorted.map((script) => (
          <ScriptCard key={script.id} script={script} actions={rowActions(script)} />
        ))}
      </div>
    );
  } else {
    content = (
      <ScriptTable
        scripts={sorted}
        sort={sort}
        compact={compact}
        reorderMode={reorderMode}
        onSort={chooseColumn}
        onToggleReorder={toggleReorder}
        onReorder={onReorder}
        actionsOf={rowActions}
      />
    );
  }

  return (
    <div ref={root} className="w-full">
      {content}
    </div>
  );
}

/** Follows the element's width; without ResizeObserver (jsdom) it stays false. */
function useNarrowerThan(ref: RefObject<HTMLElement | null>, width: number): boolean {
  const [narrow, setNarrow] = useState(false);
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) setNarrow(entry.contentRect.width < width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, width]);
  return narrow;
}

interface RowActions {
  running: boolean;
  execute: (event: MouseEvent) => void;
  toggleFavorite: (event: MouseEvent) => void;
  edit: () => void;
  contextMenu: (event: MouseEvent) => void;
}

const COLUMN = {
  run: "w-9 shrink-0 flex justify-center",
  name: "min-w-0 flex-1 px-2",
  category: "w-[120px] shrink-0 px-2",
  status: "w-[44px] shrink-0 flex justify-center",
  date: "w-[90px] shrink-0 px-2",
  count: "w-[60px] shrink-0 px-2 flex justify-end",
  star: "w-9 shrink-0 flex justify-center",
  grip: "w-6 shrink-0 flex justify-center",
};

function ScriptTable({
  scripts,
  sort,
  compact,
  reorderMode,
  onSort,
  onToggleReorder,
  onReorder,
  actionsOf,
}: {
  scripts: Script[];
  sort: SortState;
  compact: boolean;
  reorderMode: boolean;
  onSort: (key: SortKey) => void;
  onToggleReorder: () => void;
  onReorder: (ids: string[]) => void;
  actionsOf: (script: Script) => RowActions;
}) {
  const { t } = useTranslation();
  const rows = useRef<(HTMLDivElement | null)[]>([]);
  // The handlers read the ref; the state only draws the source and the target.
  const dragRef = useRef<Drag | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const updateDrag = (next: Drag | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  useEffect(() => {
    if (!reorderMode) updateDrag(null);
  }, [reorderMode]);

  const startDrag = (event: PointerEvent<HTMLElement>, index: number) => {
    event.preventDefault();
    event.stopPropagation();
    // Captured, the moves and the release reach the handle (and through it the
    // list) even when the pointer leaves the window.
    event.currentTarget.setPointerCapture?.(event.pointerId);
    updateDrag({ from: index, to: index });
  };

  const moveDrag = (event: PointerEvent) => {
    const current = dragRef.current;
    if (!current) return;
    for (let index = 0; index < scripts.length; index++) {
      const box = rows.current[index]?.getBoundingClientRect();
      if (box && box.top <= event.clientY && box.bottom >= event.clientY) {
        if (index !== current.to) updateDrag({ from: current.from, to: index });
        return;
      }
    }
    // Between and outside the rows the target stays.
  };

  const endDrag = () => {
    const current = dragRef.current;
    if (!current) return;
    updateDrag(null);
    if (current.from !== current.to) {
      onReorder(
        moveId(
          scripts.map((script) => script.id),
          current.from,
          current.to,
        ),
      );
    }
  };

  const header = (key: SortKey, label: string, className: string) => (
    <SortHeader column={key} label={label} sort={sort} onSort={onSort} className={className} />
  );

  return (
    <div
      role="table"
      className="px-2 pb-2 text-sm"
      onPointerMove={moveDrag}
      onPointerUp={endDrag}
      onPointerCancel={() => updateDrag(null)}
    >
      <div role="rowgroup" className="sticky top-0 z-10 bg-background">
        <div role="row" className="flex h-8 items-center border-b border-border text-xs text-foreground-subtle">
          <div role="columnheader" className={COLUMN.run} />
          {header("name", t("script.namePlaceholder"), COLUMN.name)}
          {header("group_name", t("script.category"), COLUMN.category)}
          <div role="columnheader" className={`${COLUMN.status} truncate`}>
            {t("script.lastStatus")}
          </div>
          {header("last_executed_at", t("script.lastExecuted"), COLUMN.date)}
          {!compact && header("created_at", t("script.createdAt"), COLUMN.date)}
          {!compact && header("updated_at", t("script.lastUpdated"), COLUMN.date)}
          {!compact && header("execution_count", t("script.execCount"), COLUMN.count)}
          <div role="columnheader" className={COLUMN.star} />
          <div role="columnheader" className={COLUMN.grip}>
            <button
              type="button"
              aria-label={t("script.customOrder")}
              title={t("script.customOrder")}
              aria-pressed={reorderMode}
              onClick={onToggleReorder}
              className={`press rounded p-0.5 ${
                reorderMode ? "bg-brand/15 text-brand" : "text-foreground-subtle hover:bg-surface-200 hover:text-foreground"
              }`}
            >
              <GripVertical size={14} />
            </button>
          </div>
        </div>
      </div>
      <div role="rowgroup">
        {scripts.map((script, index) => {
          const actions = actionsOf(script);
          const source = drag !== null && drag.from === index;
          const target = drag !== null && drag.to === index && !source;
          const style: CSSProperties | undefined = target ? { boxShadow: "inset 0 2px 0 0 var(--brand)" } : undefined;
          return (
            <div
              key={script.id}
              ref={(element) => {
                rows.current[index] = element;
              }}
              role="row"
              onDoubleClick={actions.edit}
              onContextMenu={actions.contextMenu}
              style={style}
              className={`group flex h-11 items-center border-b border-(--row-divider) ${
                source ? "bg-surface-100 opacity-40" : "hover:bg-surface-100"
              }`}
            >
              <div role="cell" className={COLUMN.run}>
                <RunButton running={actions.running} onClick={actions.execute} size={15} />
              </div>
              <div role="cell" className={COLUMN.name}>
                <NameLines script={script} />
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
                {reorderMode && (
                  <span
                    data-testid="reorder-handle"
                    onPointerDown={(event) => startDrag(event, index)}
                    className="cursor-grab touch-none text-foreground-subtle hover:text-foreground"
                  >
                    <GripVertical size={14} />
                  </span>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}

const DATE_TEXT = "truncate text-xs text-foreground-muted tabular-nums";

function SortHeader({
  column,
  label,
  sort,
  onSort,
  className,
}: {
  column: SortKey;
  label: string;
  sort: SortState;
  onSort: (key: SortKey) => void;
  className: string;
}) {
  const active = sort.key === column;
  return (
    <div
      role="columnheader"
      aria-sort={active ? (sort.dir === "asc" ? "ascending" : "descending") : undefined}
      className={className}
    >
      <button
        type="button"
        onClick={() => onSort(column)}
        className={`max-w-full truncate hover:text-foreground ${active ? "text-foreground" : ""}`}
      >
        {label}
        {active && (
          <span aria-hidden="true" className="ml-1">
            {sort.dir === "asc" ? "▲" : "▼"}
          </span>
        )}
      </button>
    </div>
  );
}

function ScriptCard({ script, actions }: { script: Script; actions: RowActions }) {
  return (
    <div
      role="listitem"
      aria-label={script.name}
      onDoubleClick={actions.edit}
      onContextMenu={actions.contextMenu}
      className="group flex min-w-0 flex-col gap-2 rounded-lg border border-border bg-surface-100 p-3 text-sm hover:border-border-strong"
    >
      <div className="flex items-center justify-between">
        <RunButton running={actions.running} onClick={actions.execute} size={13} />
        <StarButton favorite={script.favorite} onClick={actions.toggleFavorite} size={13} />
      </div>
      <NameLines script={script} />
      <div className="mt-auto flex items-center justify-between gap-2 border-t border-border pt-2 text-xs">
        <CategoryLabel name={script.group_name} />
        <span className={DATE_TEXT}>{formatListDate(script.updated_at)}</span>
      </div>
    </div>
  );
}

function RunButton({
  running,
  onClick,
  size,
}: {
  running: boolean;
  onClick: (event: MouseEvent) => void;
  size: number;
}) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      aria-label={t("common.execute")}
      title={t("common.execute")}
      disabled={running}
      onClick={onClick}
      className="press rounded-md p-1 text-foreground-muted hover:bg-surface-300 hover:text-brand disabled:cursor-default disabled:hover:bg-transparent"
    >
      {running ? <LoaderCircle size={size} className="animate-spin text-brand" /> : <Play size={size} />}
    </button>
  );
}

function StarButton({
  favorite,
  onClick,
  size,
}: {
  favorite: boolean;
  onClick: (event: MouseEvent) => void;
  size: number;
}) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      aria-label={t("sidebar.favorites")}
      title={t("sidebar.favorites")}
      aria-pressed={favorite}
      onClick={onClick}
      className={`press rounded p-1 ${
        favorite
          ? "text-kanagawa-yellow"
          : "text-foreground-subtle opacity-0 group-hover:opacity-100 hover:text-foreground focus-visible:opacity-100"
      }`}
    >
      <Star size={size} fill={favorite ? "currentColor" : "none"} />
    </button>
  );
}

function NameLines({ script }: { script: Script }) {
  return (
    <div className="min-w-0">
      <div className="flex items-center gap-1.5 text-foreground">
        {script.script_type === "browser" && <Globe size={12} className="shrink-0 text-brand" />}
        <span className="truncate">{script.name}</span>
      </div>
      {script.description !== "" && (
        <div className="truncate text-xs text-foreground-subtle">{script.description}</div>
      )}
    </div>
  );
}

function CategoryLabel({ name }: { name: string | null }) {
  const { t } = useTranslation();
  if (!name) return <span className="truncate text-foreground-subtle">{t("script.ungrouped")}</span>;
  return (
    <span className="flex min-w-0 items-center gap-1.5 text-foreground-muted">
      <span
        aria-hidden="true"
        className="inline-block size-2 shrink-0 rounded-full"
        style={{ backgroundColor: categoryColor(name) }}
      />
      <span className="truncate">{name}</span>
    </span>
  );
}

function StatusIcon({ status }: { status: string | null }) {
  if (status === "success") return <CircleCheck size={14} className="text-kanagawa-green" />;
  if (status === "error") return <CircleX size={14} className="text-kanagawa-red" />;
  return <CircleMinus size={14} className="text-foreground-subtle opacity-40" />;
}
