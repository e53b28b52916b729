// The schedule editor's state: what the user has chosen, the preview of the
// cron expression, the runtime-field count of the chosen script, and saving.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  createSchedule,
  listInputFields,
  previewCronNext,
  updateSchedule,
  type SaveScheduleRequest,
  type Schedule,
  type ScriptSummary,
} from "../../api";
import {
  buildCronText,
  canSaveSchedule,
  intervalFromSeconds,
  intervalSeconds,
  parseCronText,
  type CronBuilderState,
  type IntervalUnit,
  type TriggerType,
} from "./cronBuilder";

export const PREVIEW_QUIET_MS = 300;

interface PreviewAnswer {
  expr: string;
  times: string[];
  failed: boolean;
}

/**
 * The next times of an expression, asked after a quiet spell. An answer counts
 * only for the expression it was asked for: one that arrives after the text
 * has changed again is dropped, and until the current text has its answer the
 * preview is pending.
 */
export function useCronPreview(expr: string, active: boolean) {
  const [answer, setAnswer] = useState<PreviewAnswer | null>(null);
  const asked = useRef<string | null>(null);
  useEffect(() => {
    asked.current = active ? expr : null;
    if (!active) return undefined;
    let live = true;
    const keep = (reply: PreviewAnswer) => {
      if (live && asked.current === reply.expr) setAnswer(reply);
    };
    const timer = setTimeout(() => {
      previewCronNext(expr, 3)
        .then((times) => keep({ expr, times, failed: false }))
        .catch(() => keep({ expr, times: [], failed: true }));
    }, PREVIEW_QUIET_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [expr, active]);
  const current = active && answer?.expr === expr ? answer : null;
  return { times: current?.times ?? [], failed: current?.failed ?? false, pending: active && current === null };
}

/** How many runtime fields the chosen script has; 0 for a batch, no choice, or a failed read. */
function useRuntimeFieldCount(scriptId: string | null, active: boolean) {
  const [counted, setCounted] = useState<{ scriptId: string; count: number } | null>(null);
  useEffect(() => {
    if (!active || !scriptId) return undefined;
    let live = true;
    listInputFields(scriptId)
      .then((fields) => live && setCounted({ scriptId, count: fields.filter((f) => f.timing === "runtime").length }))
      .catch(() => live && setCounted({ scriptId, count: 0 }));
    return () => {
      live = false;
    };
  }, [scriptId, active]);
  return active && counted?.scriptId === scriptId ? counted.count : 0;
}

function initialName(schedule: Schedule | null, defaultScriptId: string | undefined, scripts: ScriptSummary[]) {
  if (schedule) return schedule.name;
  return scripts.find((script) => script.id === defaultScriptId)?.name ?? "";
}

export interface ScheduleFormProps {
  schedule: Schedule | null;
  defaultScriptId?: string;
  scripts: ScriptSummary[];
  onSaved: () => void;
}

export function useScheduleForm({ schedule, defaultScriptId, scripts, onSaved }: ScheduleFormProps) {
  const { t } = useTranslation();
  const [name, setName] = useState(() => initialName(schedule, defaultScriptId, scripts));
  const [targetKind, setTargetKind] = useState<"script" | "batch">(schedule?.batch_id ? "batch" : "script");
  const [scriptId, setScriptId] = useState<string | null>(schedule?.script_id ?? defaultScriptId ?? null);
  const [batchId, setBatchId] = useState<string | null>(schedule?.batch_id ?? null);
  const [trigger, setTrigger] = useState<TriggerType>((schedule?.trigger_type as TriggerType | undefined) ?? "cron");
  const [cron, setCron] = useState<CronBuilderState>(() => parseCronText(schedule?.cron_expr));
  const [interval, setIntervalChoice] = useState(() => intervalFromSeconds(schedule?.interval_seconds));
  const [enabled, setEnabled] = useState(schedule?.enabled ?? true);
  const [runOncePerDay, setRunOncePerDay] = useState(schedule?.run_once_per_day ?? false);
  const [catchUp, setCatchUp] = useState(schedule?.catch_up ?? false);
  const [startupDelay, setStartupDelay] = useState(schedule?.startup_delay_sec ?? 10);
  const [promptMode, setPromptMode] = useState<"queue" | "popup">(
    schedule?.runtime_prompt_mode === "popup" ? "popup" : "queue",
  );
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  const cronText = buildCronText(cron);
  const preview = useCronPreview(cronText, trigger === "cron");
  const runtimeFieldCount = useRuntimeFieldCount(scriptId, targetKind === "script");
  const seconds = intervalSeconds(interval.value, interval.unit);
  const canSave = canSaveSchedule({
    name,
    targetKind,
    scriptId,
    batchId,
    trigger,
    cron,
    intervalSeconds: seconds,
    previewError: preview.failed,
    previewPending: preview.pending,
  });

  const request = (): SaveScheduleRequest => ({
    name: name.trim(),
    script_id: targetKind === "script" ? scriptId : null,
    batch_id: targetKind === "batch" ? batchId : null,
    trigger_type: trigger,
    cron_expr: trigger === "cron" ? cronText.trim() : null,
    interval_seconds: trigger === "interval" ? seconds : null,
    enabled,
    run_once_per_day: trigger === "startup" ? runOncePerDay : false,
    catch_up: trigger === "cron" ? catchUp : false,
    startup_delay_sec: trigger === "startup" ? startupDelay : null,
    runtime_prompt_mode: promptMode,
  });

  const save = () => {
    if (!canSave || saving) return;
    setSaving(true);
    setSaveError(null);
    const req = request();
    (schedule ? updateSchedule(schedule.id, req) : createSchedule(req))
      .then(() => onSaved())
      .catch((error: unknown) => setSaveError(t("schedule.saveFailed", { error: String(error) })))
      .finally(() => setSaving(false));
  };

  return {
    name,
    setName,
    targetKind,
    setTargetKind,
    scriptId,
    setScriptId,
    batchId,
    setBatchId,
    trigger,
    setTrigger,
    cron,
    setCron,
    interval,
    setInterval: setIntervalChoice,
    enabled,
    setEnabled,
    runOncePerDay,
    setRunOncePerDay,
    catchUp,
    setCatchUp,
    startupDelay,
    setStartupDelay,
    promptMode,
    setPromptMode,
    preview,
    runtimeFieldCount,
    canSave,
    saving,
    saveError,
    save,
  };
}

export type ScheduleForm = ReturnType<typeof useScheduleForm>;
export type { IntervalUnit };
