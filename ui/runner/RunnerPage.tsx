import { ExternalLink, Inbox, Minus, Pin, PinOff, SquareTerminal, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  applyWindowOpacity,
  cancelExecution,
  cancelPendingPrompt,
  coreEvents,
  getSetting,
  openPendingPrompt,
  takePendingTabRequest,
} from "../api";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { JobStatusIcon } from "../execution/ExecutionJobList";
import { CancelExecuteButtons } from "../execution/CancelExecuteButtons";
import { FieldValueForm, fieldErrorMessages, validateFieldValues } from "../fields";
import { catalogue } from "../i18n";
import { currentWindow, isPermissionGranted, requestPermission, useHostEvent, windowByLabel } from "../platform";
import { applyTheme, THEMES } from "../shell/themes";
import type { RunnerForm } from "./runnerJobs";
import { useRunner } from "./useRunner";

const ignore = () => undefined;

function useRunnerSettings() {
  const closeAfterSubmit = useRef(false);
  useEffect(() => {
    const read = (key: string) => getSetting(key).catch(() => null);
    void Promise.all([read("theme"), read("language"), read("show_runner_window"), read("window_opacity")]).then(
      ([theme, language, show, opacity]) => {
        const known = THEMES.find((entry) => entry.id === theme);
        if (known) applyTheme(known.id);
        if (language === "en" || language === "ja") void catalogue.changeLanguage(language);
        closeAfterSubmit.current = show === "false";
        const alpha = opacity === null ? NaN : Number.parseFloat(opacity);
        if (Number.isFinite(alpha) && alpha < 1) void applyWindowOpacity("runner", alpha).catch(ignore);
      },
    );
    void isPermissionGranted()
      .then((granted) => (granted ? undefined : requestPermission()))
      .catch(ignore);
  }, []);
  return closeAfterSubmit;
}

/** Shows the pending prompts when the user asked for them from elsewhere (the main window's title bar). */
function usePendingTabRequest(showPending: () => void) {
  const asked = () => {
    takePendingTabRequest().then((taken) => taken && showPending(), ignore);
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- once, for a request made before the page loaded
  useEffect(asked, []);
  useHostEvent(coreEvents.runnerShowPending, asked);
}

/** The runner window: runs from launch files and scheduled prompts, their inputs and output. */
export function RunnerPage() {
  const { t } = useTranslation();
  const closeAfterSubmit = useRunnerSettings();
  const runner = useRunner(closeAfterSubmit);
  const [tab, setTab] = useState<"active" | "pending">("active");
  usePendingTabRequest(() => setTab("pending"));
  const [expanded, setExpanded] = useState<string | null>(null);
  const [pinned, setPinned] = useState(false);
  const shown = runner.jobs.filter((job) => job.status !== "input_required");
  const anyRunning = runner.jobs.some((job) => job.status === "running");
  const consoleEnd = useRef<HTMLDivElement>(null);

  const expandedOutput = runner.jobs.find((job) => job.jobId === expanded)?.output;
  useEffect(() => {
    consoleEnd.current?.scrollIntoView({ behavior: "smooth", block: "end" });
  }, [expandedOutput, expanded]);

  const own = currentWindow();
  const togglePin = () => {
    const next = !pinned;
    void own.setAlwaysOnTop(next).then(() => setPinned(next), ignore);
  };
  const openApp = async () => {
    const main = windowByLabel("main");
    await main.show().catch(ignore);
    await main.setFocus().catch(ignore);
    if (!anyRunning) await own.close().catch(ignore);
  };

  return (
    <div
      data-testid="runner-page"
      className="relative flex h-screen flex-col overflow-hidden text-foreground"
      style={{ background: "var(--background)" }}
    >
      <header
        data-testid="runner-title-bar"
        onMouseDown={(event) => {
          if (event.button === 0 && event.target === event.currentTarget) void own.startDragging().catch(ignore);
        }}
        className="flex h-9 shrink-0 items-center gap-2 border-b border-border pr-1 pl-3 select-none"
      >
        <img src="/icon.png" alt="" width={16} height={16} draggable={false} className="pointer-events-none" />
        <span className="pointer-events-none text-xs font-semibold">Runner</span>
        <div className="pointer-events-none flex-1" />
        <TitleButton label={t(pinned ? "runner.unpin" : "runner.pin")} onClick={togglePin} active={pinned}>
          {pinned ? <PinOff size={14} /> : <Pin size={14} />}
        </TitleButton>
        <TitleButton label={t("runner.minimize")} onClick={() => void own.minimize().catch(ignore)}>
          <Minus size={14} />
        </TitleButton>
        <TitleButton label={t("common.close")} onClick={() => void own.close().catch(ignore)}>
          <X size={14} />
        </TitleButton>
      </header>
      <nav role="tablist" className="flex shrink-0 gap-1 border-b border-border px-2 text-xs">
        <TabButton selected={tab === "active"} onClick={() => setTab("active")}>
          {t("runner.tabActive")}
        </TabButton>
        <TabButton selected={tab === "pending"} onClick={() => setTab("pending")}>
          {t("runner.tabPending")}
          {runner.pending.length > 0 && ` (${runner.pending.length})`}
        </TabButton>
      </nav>
      {/* A field the keyboard moves to scrolls clear of the form's buttons, with its label above it. */}
      <main className="relative z-10 min-h-0 flex-1 scroll-pt-8 scroll-pb-16 overflow-y-auto p-3">
        {tab === "active" ? (
          <>
            {runner.form && (
              <RunnerFormView
                form={runner.form}
                onChange={runner.setFormValue}
                onExecute={() => void runner.submitForm()}
                onCancel={runner.cancelForm}
              />
            )}
            {shown.length === 0 && !runner.form && <Waiting />}
            <ul className="flex flex-col gap-1.5">
              {shown.map((job) => {
                const output = job.output ?? "";
                const open = expanded === job.jobId;
                return (
                  <li key={job.jobId} data-testid="runner-job" data-status={job.status} className="rounded-md border border-border">
                    <div className="flex items-center gap-2 px-2 py-1.5">
                      <JobStatusIcon status={job.status} />
                      <div className="flex min-w-0 flex-1 flex-col">
                        <span className="truncate text-sm">{job.scriptName}</span>
                        {job.error && <span className="truncate text-xs text-danger" title={job.error}>{job.error}</span>}
                      </div>
                      {job.status === "running" && (
                        <button
                          type="button"
                          onClick={() => void cancelExecution(job.scriptId).catch(ignore)}
                          className="rounded px-2 py-0.5 text-xs text-danger hover:bg-surface-200"
                        >
                          {t("common.stop")}
                        </button>
                      )}
                      {output !== "" && (
                        <button
                          type="button"
                          title={t("common.console")}
                          aria-label={t("common.console")}
                          aria-expanded={open}
                          onClick={() => setExpanded(open ? null : job.jobId)}
                          className="rounded p-1 text-foreground-muted hover:bg-surface-200"
                        >
                          <SquareTerminal size={14} />
                        </button>
                      )}
                    </div>
                    {open && (
                      <pre className="max-h-48 overflow-auto border-t border-border px-2 py-1.5 font-mono text-xs whitespace-pre-wrap">
                        {output}
                        <div ref={consoleEnd} />
                      </pre>
                    )}
                  </li>
                );
              })}
            </ul>
          </>
        ) : (
          <PendingList
            prompts={runner.pending}
            onOpen={(id) => {
              setTab("active");
              void openPendingPrompt(id).catch(ignore);
            }}
            onDiscard={(id) => void cancelPendingPrompt(id).catch(ignore)}
          />
        )}
      </main>
      <footer className="relative z-10 flex shrink-0 justify-end border-t border-border px-3 py-2">
        <button
          type="button"
          onClick={() => void openApp()}
          className="flex items-center gap-1.5 rounded-md px-2 py-1 text-xs text-foreground-muted hover:bg-surface-200"
        >
          <ExternalLink size={13} />
          {t("runner.openApp")}
        </button>
      </footer>
      {runner.heldLaunches.asking && (
        <ConfirmDialog
          message={t("runner.closeDropsLaunches", { count: runner.heldLaunches.count })}
          choices={[{ label: t("runner.closeAndDrop"), tone: "danger", onChoose: runner.heldLaunches.dropAndClose }]}
          onCancel={runner.heldLaunches.keep}
        />
      )}
    </div>
  );
}

/**
 * Nothing to show yet: the faint snake over the word. It stays with the empty
 * view, where no text lies under it; in the window's corner it lay under the
 * footer's label and the runs' lines.
 */
function Waiting() {
  const { t } = useTranslation();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2">
      <img
        data-testid="runner-snake"
        src="/snake.svg"
        alt=""
        width={140}
        height={140}
        draggable={false}
        className="pointer-events-none opacity-[0.08]"
      />
      <p className="text-sm text-foreground-muted">{t("runner.waiting")}</p>
    </div>
  );
}

function TitleButton({ label, onClick, active, children }: { label: string; onClick: () => void; active?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className={`rounded p-1.5 hover:bg-surface-200 ${active ? "text-brand" : "text-foreground-muted"}`}
    >
      {children}
    </button>
  );
}

function TabButton({ selected, onClick, children }: { selected: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={selected}
      onClick={onClick}
      className={`border-b-2 px-3 py-1.5 ${selected ? "border-brand text-foreground" : "border-transparent text-foreground-muted"}`}
    >
      {children}
    </button>
  );
}

interface RunnerFormViewProps {
  form: RunnerForm;
  onChange: (name: string, value: string | string[]) => void;
  onExecute: () => void;
  onCancel: () => void;
}

function RunnerFormView({ form, onChange, onExecute, onCancel }: RunnerFormViewProps) {
  const { t } = useTranslation();
  const validation = useMemo(() => validateFieldValues(form.fields, form.values, "runtime"), [form.fields, form.values]);
  const canExecute = form.fields.length > 0 && validation.allErrors.length === 0;
  // The window may be small: the name and the fields scroll with the window's
  // content, and the buttons stay at its bottom edge while any of the form shows.
  return (
    <section data-testid="runner-form" className="mb-3 flex flex-col gap-3 rounded-md border border-border px-3 pt-3">
      <h2 className="truncate text-sm font-semibold">
        {form.scriptName} — {t("runtime.modalTitle")}
      </h2>
      <FieldValueForm
        key={form.jobId}
        fields={form.fields}
        values={form.values}
        onChange={onChange}
        errors={fieldErrorMessages(validation.fieldErrors)}
        autoFocus
        onSubmit={() => {
          if (canExecute) onExecute();
        }}
      />
      <CancelExecuteButtons
        onCancel={onCancel}
        onExecute={onExecute}
        canExecute={canExecute}
        className="sticky -bottom-3 -mx-3 -mt-3 flex justify-end gap-2 rounded-b-md border-t border-border bg-background px-3 py-2"
      />
    </section>
  );
}

function triggeredText(value: string, language: string): string {
  const time = new Date(value);
  if (Number.isNaN(time.getTime())) return value;
  return new Intl.DateTimeFormat(language, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(time);
}

interface PendingListProps {
  prompts: { id: string; script_id: string; script_name: string | null; schedule_id: string; schedule_name: string | null; triggered_at: string }[];
  onOpen: (id: string) => void;
  onDiscard: (id: string) => void;
}

function PendingList({ prompts, onOpen, onDiscard }: PendingListProps) {
  const { t, i18n } = useTranslation();
  if (prompts.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-foreground-muted">
        <Inbox size={28} />
        {t("schedule.pendingEmpty")}
      </div>
    );
  }
  return (
    <ul className="flex flex-col gap-1.5">
      {prompts.map((prompt) => (
        <li key={prompt.id} data-testid="pending-prompt" className="flex items-center gap-2 rounded-md border border-border px-2 py-1.5">
          <div className="flex min-w-0 flex-1 flex-col">
            <span className="truncate text-sm">{prompt.script_name ?? prompt.script_id}</span>
            <span className="truncate text-xs text-foreground-muted">{prompt.schedule_name ?? prompt.schedule_id}</span>
            <span className="truncate text-xs text-foreground-subtle">
              {t("schedule.pendingTriggeredAt")}: {triggeredText(prompt.triggered_at, i18n.language)}
            </span>
          </div>
          <button
            type="button"
            title={t("schedule.pendingOpen")}
            onClick={() => onOpen(prompt.id)}
            className="rounded-md bg-brand px-2 py-1 text-xs font-medium text-white hover:bg-brand/90"
          >
            {t("common.execute")}
          </button>
          <button
            type="button"
            title={t("schedule.pendingCancel")}
            aria-label={t("schedule.pendingCancel")}
            onClick={() => onDiscard(prompt.id)}
            className="rounded p-1 text-foreground-muted hover:bg-surface-200"
          >
            <Trash2 size={14} />
          </button>
        </li>
      ))}
    </ul>
  );
}
