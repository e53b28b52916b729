// What a script's row in the list and its card in the grid both show.
import { CircleCheck, CircleMinus, CircleX, Globe, LoaderCircle, Play, Square, Star } from "lucide-react";
import type { MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { ScriptSummary } from "../api/types";
import { categoryColor } from "./categories";

/** What a row or card does when its controls are used. */
export interface RowActions {
  running: boolean;
  /** Starts the script, or stops it while it runs. */
  execute: (event: MouseEvent) => void;
  toggleFavorite: (event: MouseEvent) => void;
  edit: () => void;
  contextMenu: (event: MouseEvent) => void;
}

export const DATE_TEXT = "truncate text-xs text-foreground-muted tabular-nums";

/** Execute, or Stop while the script runs: a spinner that turns into the stop square on hover or focus. */
export function RunButton({
  running,
  onClick,
  size,
}: {
  running: boolean;
  onClick: (event: MouseEvent) => void;
  size: number;
}) {
  const { t } = useTranslation();
  const label = t(running ? "common.stop" : "common.execute");
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={`press group/run rounded-md p-1 hover:bg-surface-300 ${
        running ? "text-brand hover:text-kanagawa-red" : "text-foreground-muted hover:text-brand"
      }`}
    >
      {running ? (
        <>
          <LoaderCircle size={size} className="animate-spin group-hover/run:hidden group-focus-visible/run:hidden" />
          <Square size={size} className="hidden group-hover/run:block group-focus-visible/run:block" fill="currentColor" />
        </>
      ) : (
        <Play size={size} />
      )}
    </button>
  );
}

export function StarButton({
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

/** The name, and the description when there is one, each on one line cut with an ellipsis and whole on hover. */
export function NameLines({ script }: { script: ScriptSummary }) {
  return (
    <div className="min-w-0">
      <div className="flex items-center gap-1.5 text-foreground">
        {script.script_type === "browser" && <Globe size={12} className="shrink-0 text-brand" />}
        <span className="truncate" title={script.name}>
          {script.name}
        </span>
      </div>
      {script.description !== "" && (
        <div className="truncate text-xs text-foreground-subtle" title={script.description}>
          {script.description}
        </div>
      )}
    </div>
  );
}

export function CategoryLabel({ name }: { name: string | null }) {
  const { t } = useTranslation();
  if (!name) return <span className="truncate text-foreground-subtle">{t("script.ungrouped")}</span>;
  return (
    <span className="flex min-w-0 items-center gap-1.5 text-foreground-muted">
      <span
        aria-hidden="true"
        className="inline-block size-2 shrink-0 rounded-full"
        style={{ backgroundColor: categoryColor(name) }}
      />
      <span className="truncate" title={name}>
        {name}
      </span>
    </span>
  );
}

export function StatusIcon({ status }: { status: string | null }) {
  if (status === "success") return <CircleCheck size={14} className="text-kanagawa-green" />;
  if (status === "error") return <CircleX size={14} className="text-kanagawa-red" />;
  return <CircleMinus size={14} className="text-foreground-subtle opacity-40" />;
}
