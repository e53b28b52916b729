import { ArrowUpDown, CircleCheck, CircleMinus, CircleX, Layers, LoaderCircle, Pencil, Play, Trash2 } from "lucide-react";
import type { MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { BatchProgress, BatchWithItems } from "../../api";
import { categoryColor } from "../categories";
import { itemsLine } from "./batchList";

/** The widths of the columns, shared by the header and the rows. */
export const BATCH_COLUMNS = "36px minmax(0,1fr) 120px 104px 88px 52px 72px";

export interface BatchRowProps {
  entry: BatchWithItems;
  running: boolean;
  progress: BatchProgress | undefined;
  onRun: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onContextMenu: (event: MouseEvent) => void;
}

export function BatchHeader() {
  const { t } = useTranslation();
  const cell = "truncate text-[11px] tracking-wider text-foreground-subtle uppercase select-none";
  return (
    <div className="grid items-center gap-2 border-b border-(--row-divider) px-4 py-2" style={{ gridTemplateColumns: BATCH_COLUMNS }}>
      <span />
      <span className={cell}>{t("script.namePlaceholder")}</span>
      <span className={cell}>{t("script.category")}</span>
      <span className={cell}>{t("batch.mode")}</span>
      <span className={`${cell} text-right`}>{t("script.execCount")}</span>
      <span className={`${cell} text-center`}>{t("batch.lastStatus")}</span>
      <span />
    </div>
  );
}

/** One batch: run button, name and scripts, category, mode, runs, outcome and its buttons. */
export function BatchRow({ entry, running, progress, onRun, onEdit, onDelete, onContextMenu }: BatchRowProps) {
  const { t } = useTranslation();
  const { batch, items } = entry;
  const line = itemsLine(entry);
  const shownProgress = running ? progress : undefined;
  const total = shownProgress?.total ?? 0;
  const current = shownProgress?.current ?? 0;
  return (
    <div
      data-testid="batch-row"
      onDoubleClick={onEdit}
      onContextMenu={(event) => {
        event.preventDefault();
        onContextMenu(event);
      }}
      className="group grid items-center gap-2 border-b border-(--row-divider) px-4 py-2 hover:bg-surface-200"
      style={{ gridTemplateColumns: BATCH_COLUMNS }}
    >
      <button
        type="button"
        aria-label={t("common.execute")}
        title={t("common.execute")}
        disabled={running || items.length === 0}
        onClick={onRun}
        className="press rounded-md p-1 text-foreground-muted hover:bg-surface-300 disabled:cursor-default disabled:hover:bg-transparent"
      >
        {running ? (
          <LoaderCircle size={16} className="animate-spin text-brand" />
        ) : (
          <Play size={16} className={items.length === 0 ? "opacity-30" : "group-hover:fill-brand group-hover:text-brand"} />
        )}
      </button>
      <div className="flex min-w-0 flex-col gap-0.5">
        <div className="flex min-w-0 items-center gap-1.5 text-sm text-foreground">
          {batch.mode === "parallel" ? <Layers size={12} className="shrink-0" /> : <ArrowUpDown size={12} className="shrink-0" />}
          <span className="truncate" title={batch.name}>
            {batch.name}
          </span>
        </div>
        <span className="truncate text-xs text-foreground-muted">{line ?? t("batch.empty")}</span>
        {shownProgress && total > 0 && (
          <div className="h-0.5 w-full max-w-[200px] bg-surface-300">
            <div className="h-full bg-kanagawa-green" style={{ width: `${Math.min(100, (current / total) * 100)}%` }} />
          </div>
        )}
      </div>
      <div className="flex min-w-0 items-center gap-1.5 text-xs">
        {batch.group_name ? (
          <>
            <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: categoryColor(batch.group_name) }} />
            <span className="truncate text-foreground" title={batch.group_name}>
              {batch.group_name}
            </span>
          </>
        ) : (
          <span className="truncate text-foreground-subtle">{t("batch.ungrouped")}</span>
        )}
      </div>
      <span className="truncate text-xs text-foreground-muted">
        {t(batch.mode === "parallel" ? "batch.modeParallel" : "batch.modeSequential")}
      </span>
      <span className="text-right text-xs text-foreground-muted tabular-nums">{batch.execution_count}</span>
      <div className="flex justify-center">
        <Outcome running={running} progress={shownProgress} last={progress?.status} />
      </div>
      <div className="flex justify-end gap-1 opacity-0 group-hover:opacity-100 focus-within:opacity-100">
        <button
          type="button"
          aria-label={t("common.edit")}
          title={t("common.edit")}
          onClick={onEdit}
          className="rounded p-1 text-foreground-muted hover:bg-surface-300 hover:text-foreground"
        >
          <Pencil size={14} />
        </button>
        <button
          type="button"
          aria-label={t("common.delete")}
          title={t("common.delete")}
          onClick={onDelete}
          className="rounded p-1 text-foreground-muted hover:bg-surface-300 hover:text-kanagawa-red"
        >
          <Trash2 size={14} />
        </button>
      </div>
    </div>
  );
}

function Outcome({ running, progress, last }: { running: boolean; progress: BatchProgress | undefined; last: string | undefined }) {
  if (running && progress)
    return (
      <span className="text-xs text-kanagawa-green tabular-nums">
        {progress.current ?? 0}/{progress.total ?? 0}
      </span>
    );
  if (!running && last === "success") return <CircleCheck size={14} aria-label="success" className="text-kanagawa-green" />;
  if (!running && last === "error") return <CircleX size={14} aria-label="error" className="text-kanagawa-red" />;
  return <CircleMinus size={14} className="text-foreground opacity-40" />;
}
