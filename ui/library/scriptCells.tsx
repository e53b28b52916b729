// What a script's row in the list and its card in the grid both show.
import { CircleCheck, CircleMinus, CircleX, Globe, LoaderCircle, Play, Square, Star } from "lucide-react";
import { memo, useLayoutEffect, useMemo, useRef, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { categoryColor } from "./categories";

/** What the list does to a script when a row's or card's controls are used; the same functions while the list lasts. */
export interface ScriptHandlers {
  /** Starts the script, or stops it while it runs. */
  onExecute: (event: MouseEvent, id: string) => void;
  onEdit: (id: string) => void;
  onToggleFavorite: (id: string) => void;
  onContextMenu: (event: MouseEvent, id: string) => void;
}

/** What a row or card does when its controls are used. */
export interface RowActions {
  execute: (event: MouseEvent) => void;
  toggleFavorite: (event: MouseEvent) => void;
  edit: () => void;
  contextMenu: (event: MouseEvent) => void;
}

/**
 * The actions of a row or card on the script it shows now. They are the same
 * functions while the element lasts, whichever script the list gives it as it
 * scrolls, so its buttons are not drawn again for a new script.
 */
export function useRowActions(id: string, handlers: ScriptHandlers): RowActions {
  const shown = useRef({ id, handlers });
  useLayoutEffect(() => {
    shown.current = { id, handlers };
  }, [id, handlers]);
  return useMemo(
    () => ({
      execute: (event) => {
        event.stopPropagation();
        shown.current.handlers.onExecute(event, shown.current.id);
      },
      toggleFavorite: (event) => {
        event.stopPropagation();
        shown.current.handlers.onToggleFavorite(shown.current.id);
      },
      edit: () => shown.current.handlers.onEdit(shown.current.id),
      contextMenu: (event) => {
        event.preventDefault();
        shown.current.handlers.onContextMenu(event, shown.current.id);
      },
    }),
    [],
  );
}

export const DATE_TEXT = "truncate text-xs text-foreground-muted tabular-nums";

/** Execute, or Stop while the script runs: a spinner that turns into the stop square on hover or focus. */
export const RunButton = memo(function RunButton({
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
});

export const StarButton = memo(function StarButton({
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
});

/** The name, and the description when there is one, each on one line cut with an ellipsis and whole on hover. */
export const NameLines = memo(function NameLines({
  name,
  description,
  browser,
}: {
  name: string;
  description: string;
  browser: boolean;
}) {
  return (
    <div className="min-w-0">
      <div className="flex items-center gap-1.5 text-foreground">
        {browser && <Globe size={12} className="shrink-0 text-brand" />}
        <span className="truncate" title={name}>
          {name}
        </span>
      </div>
      {description !== "" && (
        <div className="truncate text-xs text-foreground-subtle" title={description}>
          {description}
        </div>
      )}
    </div>
  );
});

export const CategoryLabel = memo(function CategoryLabel({ name }: { name: string | null }) {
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
});

export const StatusIcon = memo(function StatusIcon({ status }: { status: string | null }) {
  if (status === "success") return <CircleCheck size={14} className="text-kanagawa-green" />;
  if (status === "error") return <CircleX size={14} className="text-kanagawa-red" />;
  return <CircleMinus size={14} className="text-foreground-subtle" />;
});
