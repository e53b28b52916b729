import { Clock, Hourglass, LoaderCircle, Pencil, Play, Power, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Schedule } from "../../api";
import { describeTrigger } from "./cronBuilder";

export interface ScheduleRowProps {
  schedule: Schedule;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onRunNow: () => void;
  formatDateTime: (text: string | null | undefined) => string;
}

/** One schedule's card: name and target, trigger and next time, last run, a firing that waits for input, and its buttons. */
export function ScheduleRow({ schedule, onToggle, onEdit, onDelete, onRunNow, formatDateTime }: ScheduleRowProps) {
  const { t } = useTranslation();
  const { enabled } = schedule;
  return (
    <div
      data-testid="schedule-row"
      className={`flex items-center gap-3 rounded-lg border p-3 ${
        enabled ? "border-border bg-surface-100" : "border-border/50 bg-surface-100/50 opacity-70"
      }`}
    >
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex min-w-0 items-baseline gap-2">
          <span className="truncate font-medium text-foreground">{schedule.name}</span>
          {schedule.target_name && (
            <span className="truncate text-xs text-foreground-subtle">→ {schedule.target_name}</span>
          )}
        </div>
        <div className="flex min-w-0 items-center gap-1.5 text-xs text-foreground-muted">
          <Clock size={12} className="shrink-0" />
          <span className="truncate">
            {describeTrigger(schedule, t)}
            {schedule.next_run_at && enabled && ` → ${formatDateTime(schedule.next_run_at)}`}
          </span>
        </div>
        <div className="flex min-w-0 items-center gap-3 text-xs text-foreground-subtle">
          <span className="truncate">
            {t("schedule.lastRun")}: {formatDateTime(schedule.last_run_at)}
          </span>
          <StatusText status={schedule.last_status} />
          <span className="shrink-0">
            {t("schedule.runCount")}: {schedule.run_count}
          </span>
        </div>
        {schedule.waiting_since && <WaitingText since={formatDateTime(schedule.waiting_since)} />}
      </div>
      <div className="flex shrink-0 items-center gap-1">
        <IconButton
          label={t("schedule.enabled")}
          pressed={enabled}
          onClick={onToggle}
          tone={enabled ? "text-kanagawa-green" : "text-foreground-subtle"}
        >
          <Power size={14} />
        </IconButton>
        <IconButton label={t("schedule.runNow")} onClick={onRunNow}>
          <Play size={14} />
        </IconButton>
        <IconButton label={t("common.edit")} onClick={onEdit}>
          <Pencil size={14} />
        </IconButton>
        <IconButton label={t("common.delete")} onClick={onDelete} tone="text-foreground-muted hover:text-kanagawa-red">
          <Trash2 size={14} />
        </IconButton>
      </div>
    </div>
  );
}

function StatusText({ status }: { status: string | null }) {
  const { t } = useTranslation();
  if (!status) return <span className="shrink-0">{t("schedule.statusNever")}</span>;
  if (status === "success") return <span className="shrink-0 text-kanagawa-green">{t("schedule.statusSuccess")}</span>;
  // A word in the blue accent reads too faintly in some themes: the word is
  // drawn as text, and the spinning mark beside it carries the state's colour.
  if (status === "running") {
    return (
      <span className="flex shrink-0 items-center gap-1 text-foreground-muted">
        <LoaderCircle size={12} aria-hidden="true" className="animate-spin text-kanagawa-blue" />
        {t("schedule.statusRunning")}
      </span>
    );
  }
  return <span className="shrink-0 text-kanagawa-red">{t("schedule.statusFailure")}</span>;
}

/**
 * A firing that waits for the user's input in the Runner: not a run yet, so
 * apart from the last run's line. It asks for the user, so it is drawn in the
 * theme's warning colour, which reads as text in every theme (the orange
 * accent does not in the light ones).
 */
function WaitingText({ since }: { since: string }) {
  const { t } = useTranslation();
  const text = t("schedule.waitingForInput", { time: since });
  return (
    <div data-testid="schedule-waiting" className="flex min-w-0 items-center gap-1.5 text-xs text-warning">
      <Hourglass size={12} className="shrink-0" />
      <span className="truncate" title={text}>
        {text}
      </span>
    </div>
  );
}

function IconButton({
  label,
  onClick,
  children,
  tone = "text-foreground-muted hover:text-foreground",
  pressed,
}: {
  label: string;
  onClick: () => void;
  children: ReactNode;
  tone?: string;
  pressed?: boolean;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      onClick={onClick}
      className={`rounded-md p-1.5 hover:bg-surface-200 ${tone}`}
    >
      {children}
    </button>
  );
}
