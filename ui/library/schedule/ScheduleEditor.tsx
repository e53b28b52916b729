import { AlertTriangle } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { BatchWithItems, Schedule, ScriptSummary } from "../../api";
import { Modal, ModalHeader } from "../../common/Modal";
import { SelectList } from "../../common/SelectList";
import type { CronMode, IntervalUnit, TriggerType } from "./cronBuilder";
import { formatDateTime } from "./formatDateTime";
import { FormRow, inputClass, NumberSelect, SegmentedControl } from "./FormControls";
import { useScheduleForm, type ScheduleForm } from "./useScheduleForm";

export interface ScheduleEditorProps {
  /** null for a new schedule. */
  schedule: Schedule | null;
  /** The script a new schedule starts with. */
  defaultScriptId?: string;
  scripts: ScriptSummary[];
  batches: BatchWithItems[];
  onSaved: () => void;
  onCancel: () => void;
}

const WEEKDAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"] as const;

/** Creates or edits one schedule: its name, target, trigger and options. */
export function ScheduleEditor(props: ScheduleEditorProps) {
  const { schedule, onCancel } = props;
  const { t } = useTranslation();
  const form = useScheduleForm(props);
  const blocked = !form.canSave || form.saving;
  return (
    <Modal width={580} onEscape={onCancel}>
      <ModalHeader title={t(schedule ? "schedule.edit" : "schedule.new")} onClose={onCancel} />
      <div className="-mx-1 flex max-h-[60vh] flex-col gap-4 overflow-y-auto px-1">
        <FormRow label={t("schedule.name")}>
          <input
            type="text"
            aria-label={t("schedule.name")}
            value={form.name}
            onChange={(event) => form.setName(event.target.value)}
            placeholder={t("schedule.namePlaceholder")}
            className={inputClass}
          />
        </FormRow>
        <TargetRows form={form} scripts={props.scripts} batches={props.batches} />
        <FormRow label={t("schedule.trigger")}>
          <SegmentedControl<TriggerType>
            value={form.trigger}
            onChange={form.setTrigger}
            options={[
              { value: "cron", label: t("schedule.triggerCron") },
              { value: "startup", label: t("schedule.triggerStartup") },
              { value: "interval", label: t("schedule.triggerInterval") },
            ]}
          />
        </FormRow>
        {form.trigger === "cron" && <CronBlock form={form} />}
        {form.trigger === "startup" && <StartupBlock form={form} />}
        {form.trigger === "interval" && <IntervalBlock form={form} />}
        <CheckRow label={t("schedule.enabled")} checked={form.enabled} onChange={form.setEnabled} />
      </div>
      {form.saveError && <p className="text-sm break-words text-danger">{form.saveError}</p>}
      <div className="flex justify-end gap-2 border-t border-border pt-4">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-md border border-border px-3 py-1.5 text-sm text-foreground hover:bg-surface-200"
        >
          {t("common.cancel")}
        </button>
        <button
          type="button"
          disabled={blocked}
          onClick={form.save}
          className={`rounded-md bg-brand px-3 py-1.5 text-sm font-medium text-white ${
            blocked ? "pointer-events-none opacity-50" : "hover:bg-brand-dark"
          }`}
        >
          {t(schedule ? "common.edit" : "schedule.create")}
        </button>
      </div>
    </Modal>
  );
}

function TargetRows({ form, scripts, batches }: { form: ScheduleForm; scripts: ScriptSummary[]; batches: BatchWithItems[] }) {
  const { t } = useTranslation();
  const isScript = form.targetKind === "script";
  return (
    <>
      <FormRow label={t("schedule.target")}>
        <SegmentedControl<"script" | "batch">
          value={form.targetKind}
          onChange={form.setTargetKind}
          options={[
            { value: "script", label: t("schedule.targetScript") },
            { value: "batch", label: t("schedule.targetBatch") },
          ]}
        />
        <SelectList
          aria-label={t(isScript ? "schedule.selectScript" : "schedule.selectBatch")}
          value={(isScript ? form.scriptId : form.batchId) ?? ""}
          options={[
            { value: "", label: t(isScript ? "schedule.selectScript" : "schedule.selectBatch") },
            ...(isScript
              ? scripts.map((script) => ({ value: script.id, label: script.name }))
              : batches.map(({ batch }) => ({ value: batch.id, label: batch.name }))),
          ]}
          onChange={(id) => (isScript ? form.setScriptId : form.setBatchId)(id || null)}
          className={inputClass}
        />
      </FormRow>
      {isScript && form.runtimeFieldCount > 0 && (
        <>
          <p className="flex items-start gap-2 text-xs text-kanagawa-blue">
            <AlertTriangle size={14} className="mt-0.5 shrink-0" />
            {t("schedule.runtimePromptInfo")}
          </p>
          <FormRow label={t("schedule.runtimePromptModeLabel")}>
            <SegmentedControl<"queue" | "popup">
              value={form.promptMode}
              onChange={form.setPromptMode}
              options={[
                { value: "queue", label: t("schedule.runtimePromptModeQueue") },
                { value: "popup", label: t("schedule.runtimePromptModePopup") },
              ]}
            />
            <p className="text-xs text-foreground-subtle">
              {t(form.promptMode === "popup" ? "schedule.runtimePromptModePopupHint" : "schedule.runtimePromptModeQueueHint")}
            </p>
          </FormRow>
        </>
      )}
    </>
  );
}

function CronBlock({ form }: { form: ScheduleForm }) {
  const { t, i18n } = useTranslation();
  const { cron, setCron, preview } = form;
  return (
    <div className="flex flex-col gap-3 border-l-2 border-border pl-3">
      <FormRow label={t("schedule.frequency")}>
        <SegmentedControl<CronMode>
          value={cron.mode}
          onChange={(mode) => setCron({ ...cron, mode })}
          options={[
            { value: "daily", label: t("schedule.freqDaily") },
            { value: "weekly", label: t("schedule.freqWeekly") },
            { value: "monthly", label: t("schedule.freqMonthly") },
            { value: "custom", label: t("schedule.freqCustom") },
          ]}
        />
      </FormRow>
      {cron.mode !== "custom" && (
        <FormRow label={t("schedule.time")}>
          <div className="flex items-center gap-2">
            <NumberSelect label="hour" value={cron.hour} min={0} max={23} pad onChange={(hour) => setCron({ ...cron, hour })} />
            <span className="text-foreground-muted">:</span>
            <NumberSelect
              label="minute"
              value={cron.minute}
              min={0}
              max={55}
              step={5}
              pad
              onChange={(minute) => setCron({ ...cron, minute })}
            />
          </div>
        </FormRow>
      )}
      {cron.mode === "weekly" && (
        <FormRow label={t("schedule.weekdays")}>
          <div className="flex gap-1.5">
            {WEEKDAYS.map((day, index) => {
              const chosen = cron.weekdays.includes(index);
              return (
                <button
                  key={day}
                  type="button"
                  aria-pressed={chosen}
                  onClick={() =>
                    setCron({
                      ...cron,
                      weekdays: chosen ? cron.weekdays.filter((d) => d !== index) : [...cron.weekdays, index],
                    })
                  }
                  className={`h-9 w-9 rounded-md border text-sm ${
                    chosen ? "border-brand bg-brand text-white" : "border-border text-foreground hover:bg-surface-200"
                  }`}
                >
                  {t(`schedule.weekday_${day}`)}
                </button>
              );
            })}
          </div>
        </FormRow>
      )}
      {cron.mode === "monthly" && (
        <FormRow label={t("schedule.dayOfMonth")}>
          <div className="flex items-center gap-2">
            <NumberSelect
              label="day"
              value={cron.dayOfMonth}
              min={1}
              max={31}
              onChange={(dayOfMonth) => setCron({ ...cron, dayOfMonth })}
            />
            <span className="text-sm text-foreground-muted">{t("schedule.dayOfMonthSuffix")}</span>
          </div>
        </FormRow>
      )}
      {cron.mode === "custom" && (
        <FormRow label={t("schedule.cronExpr")}>
          <input
            type="text"
            aria-label={t("schedule.cronExpr")}
            value={cron.customExpr}
            onChange={(event) => setCron({ ...cron, customExpr: event.target.value })}
            placeholder={t("schedule.cronPlaceholder")}
            className={`${inputClass} font-mono`}
          />
          <p className="text-xs text-foreground-subtle">{t("schedule.cronHint")}</p>
        </FormRow>
      )}
      {preview.failed ? (
        <p className="text-xs text-kanagawa-red">{t("schedule.cronInvalid")}</p>
      ) : (
        preview.times.length > 0 && (
          <div className="text-xs text-foreground-muted" aria-label={t("schedule.nextRuns")}>
            <p className="mb-1 font-medium">{t("schedule.nextRuns")}</p>
            {preview.times.map((time) => (
              <p key={time} className="tabular-nums">
                • {formatDateTime(time, i18n.language)}
              </p>
            ))}
          </div>
        )
      )}
      <CheckRow label={t("schedule.catchUp")} hint={t("schedule.catchUpHint")} checked={form.catchUp} onChange={form.setCatchUp} />
    </div>
  );
}

function StartupBlock({ form }: { form: ScheduleForm }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-3 border-l-2 border-border pl-3">
      <CheckRow
        label={t("schedule.runOncePerDay")}
        hint={t("schedule.runOncePerDayHint")}
        checked={form.runOncePerDay}
        onChange={form.setRunOncePerDay}
      />
      <FormRow label={t("schedule.startupDelay")}>
        <input
          type="number"
          aria-label={t("schedule.startupDelay")}
          min={0}
          max={600}
          value={form.startupDelay}
          onChange={(event) => form.setStartupDelay(Number(event.target.value) || 0)}
          className={`${inputClass} w-28`}
        />
      </FormRow>
    </div>
  );
}

function IntervalBlock({ form }: { form: ScheduleForm }) {
  const { t } = useTranslation();
  const { interval, setInterval } = form;
  return (
    <div className="flex flex-col gap-3 border-l-2 border-border pl-3">
      <FormRow label={t("schedule.intervalLength")}>
        <div className="flex items-center gap-2">
          <input
            type="number"
            aria-label={t("schedule.intervalLength")}
            min={1}
            value={interval.value}
            onChange={(event) => setInterval({ ...interval, value: Number(event.target.value) || 0 })}
            className={`${inputClass} w-28`}
          />
          <SelectList
            aria-label="unit"
            value={interval.unit}
            options={[
              { value: "seconds", label: t("schedule.intervalSeconds") },
              { value: "minutes", label: t("schedule.intervalMinutes") },
              { value: "hours", label: t("schedule.intervalHours") },
            ]}
            onChange={(unit) => setInterval({ ...interval, unit: unit as IntervalUnit })}
            // As wide as its longest unit: a fixed width cut them.
            className={inputClass}
          />
        </div>
      </FormRow>
    </div>
  );
}

function CheckRow({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-2 text-sm text-foreground">
      <input type="checkbox" className="mt-1" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span className="flex flex-col">
        {label}
        {hint && <span className="text-xs text-foreground-subtle">{hint}</span>}
      </span>
    </label>
  );
}
