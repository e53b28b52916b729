import { GripVertical } from "lucide-react";
import { useTranslation } from "react-i18next";
import { COLUMN } from "./ScriptRow";
import type { SortDir, SortKey } from "./sortScripts";

export interface SortState {
  key: SortKey;
  dir: SortDir;
}

export interface ScriptTableHeaderProps {
  sort: SortState;
  compact: boolean;
  reorderMode: boolean;
  onSort: (key: SortKey) => void;
  onToggleReorder: () => void;
}

/** The list's column captions, which choose the sort, and the reorder button. */
export function ScriptTableHeader({ sort, compact, reorderMode, onSort, onToggleReorder }: ScriptTableHeaderProps) {
  const { t } = useTranslation();
  const header = (key: SortKey, label: string, className: string) => (
    <SortHeader column={key} label={label} sort={sort} onSort={onSort} className={className} />
  );
  return (
    <div role="rowgroup" className="sticky top-0 z-10 bg-background">
      <div
        role="row"
        aria-rowindex={1}
        className="flex h-8 items-center border-b border-border text-xs text-foreground-subtle"
      >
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
  );
}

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
