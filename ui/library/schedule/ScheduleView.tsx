import { Calendar } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  coreEvents,
  deleteSchedule,
  listBatches,
  listSchedules,
  runScheduleNow,
  setScheduleEnabled,
  type BatchWithItems,
  type Schedule,
  type ScriptSummary,
} from "../../api";
import { ConfirmDialog } from "../../common/ConfirmDialog";
import { useHostEvent } from "../../platform";
import { nameInSentence } from "../nameText";
import { useCreateTrigger } from "../useCreateTrigger";
import { formatDateTime } from "./formatDateTime";
import { ScheduleEditor } from "./ScheduleEditor";
import { ScheduleRow } from "./ScheduleRow";

/** After "Run now" the list is read again once the run has had time to be recorded. */
export const RUN_NOW_RELOAD_MS = 1500;

export interface ScheduleViewProps {
  scripts: ScriptSummary[];
  /** The page's create counter for this view. */
  createTrigger: number;
  onCountChange: (count: number) => void;
}

/** The user's schedules, with the notice on automatic runs. */
export function ScheduleView({ scripts, createTrigger, onCountChange }: ScheduleViewProps) {
  const { t, i18n } = useTranslation();
  const [schedules, setSchedules] = useState<Schedule[]>([]);
  const [batches, setBatches] = useState<BatchWithItems[]>([]);
  const [editor, setEditor] = useState<"new" | Schedule | null>(null);
  const [toDelete, setToDelete] = useState<Schedule | null>(null);

  const reload = useCallback(() => {
    listSchedules()
      .then(setSchedules)
      .catch(() => undefined);
  }, []);
  // The rows follow the firings while the view is open.
  useHostEvent(coreEvents.schedulesChanged, reload);
  useEffect(() => {
    reload();
    listBatches()
      .then(setBatches)
      .catch(() => undefined);
  }, [reload]);
  useEffect(() => onCountChange(schedules.length), [schedules.length, onCountChange]);
  useCreateTrigger(createTrigger, () => setEditor("new"));

  // The reload after "Run now" must not outlive the view.
  const runNowTimers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => {
    const timers = runNowTimers.current;
    return () => timers.forEach(clearTimeout);
  }, []);

  const toggle = (schedule: Schedule) =>
    setScheduleEnabled(schedule.id, !schedule.enabled)
      .then(reload)
      .catch(() => undefined);
  const runNow = (schedule: Schedule) =>
    runScheduleNow(schedule.id)
      .then(() => runNowTimers.current.push(setTimeout(reload, RUN_NOW_RELOAD_MS)))
      .catch(() => undefined);
  const confirmDelete = (schedule: Schedule) =>
    deleteSchedule(schedule.id)
      .then(() => {
        setToDelete(null);
        reload();
      })
      .catch(() => undefined);
  const format = (text: string | null | undefined) => formatDateTime(text, i18n.language);

  return (
    <div className="flex flex-col gap-3 px-4 py-4">
      <p className="text-xs text-foreground-muted">{t("schedule.disclaimer")}</p>
      {schedules.length === 0 ? (
        <div className="flex flex-col items-center gap-3 py-20 text-foreground-subtle">
          <Calendar size={48} />
          <p className="text-sm text-foreground-muted">{t("schedule.noSchedules")}</p>
        </div>
      ) : (
        <div className="flex flex-col gap-2">
          {schedules.map((schedule) => (
            <ScheduleRow
              key={schedule.id}
              schedule={schedule}
              formatDateTime={format}
              onToggle={() => void toggle(schedule)}
              onRunNow={() => void runNow(schedule)}
              onEdit={() => setEditor(schedule)}
              onDelete={() => setToDelete(schedule)}
            />
          ))}
        </div>
      )}
      {editor && (
        <ScheduleEditor
          schedule={editor === "new" ? null : editor}
          scripts={scripts}
          batches={batches}
          onSaved={() => {
            setEditor(null);
            reload();
          }}
          onCancel={() => setEditor(null)}
        />
      )}
      {toDelete && (
        <ConfirmDialog
          width={380}
          message={t("schedule.deleteConfirm", { name: nameInSentence(toDelete.name) })}
          fullName={toDelete.name}
          choices={[{ label: t("common.delete"), tone: "danger", onChoose: () => void confirmDelete(toDelete) }]}
          onCancel={() => setToDelete(null)}
        />
      )}
    </div>
  );
}
