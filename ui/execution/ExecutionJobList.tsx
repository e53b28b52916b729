import { ChevronDown, ChevronRight, CircleCheck, CircleX, LoaderCircle, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cancelExecution } from "../api";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { useEscapeKey } from "../common/useEscapeKey";
import type { Anchor } from "../common/placement";
import { usePopupPlacement } from "../common/usePopupPlacement";
import { ConsolePanel, type ConsolePanelProps } from "./ConsolePanel";
import { useConsole, useRuns } from "./ExecutionContext";
import { jobConsoleKey, type ExecutionJob, type JobStatus } from "./executionState";
import { durationText } from "./formatting";

export function JobStatusIcon({ status }: { status: JobStatus | string }) {
  if (status === "running") return <LoaderCircle size={13} className="shrink-0 animate-spin text-kanagawa-blue" />;
  if (status === "success") return <CircleCheck size={13} className="shrink-0 text-kanagawa-green" />;
  return <CircleX size={13} className="shrink-0 text-danger" />;
}

export interface ExecutionJobListProps {
  onShowLogs?: () => void;
  collapsed: boolean;
  onToggleCollapsed: () => void;
}

/**
 * The runs as tabs above the console of the active one. Only the console
 * follows the output: the tabs are drawn again when the runs change.
 */
export function ExecutionJobList({ onShowLogs, collapsed, onToggleCollapsed }: ExecutionJobListProps) {
  const { t } = useTranslation();
  const execution = useRuns();
  const { jobs, activeJobId, runningScripts } = execution;
  const active = jobs.find((job) => job.id === activeJobId);
  const activeRuns = active ? isJobRunning(active, runningScripts) : false;
  const [confirming, setConfirming] = useState<ExecutionJob | null>(null);

  if (collapsed) {
    return (
      <div className="flex items-center gap-2 px-3 py-1 text-xs text-foreground-muted">
        <button
          type="button"
          title={t("console.expand")}
          onClick={onToggleCollapsed}
          className="flex items-center gap-1 rounded p-0.5 hover:bg-surface-200"
        >
          <ChevronRight size={14} />
          <span className="font-medium">{t("console.title")}</span>
        </button>
        {activeRuns && (
          <span className="flex items-center gap-1.5 text-kanagawa-green">
            <span className="h-2 w-2 animate-pulse rounded-full bg-kanagawa-green" />
            {t("console.running")}
          </span>
        )}
      </div>
    );
  }

  const close = (job: ExecutionJob) => {
    if (job.status === "running") setConfirming(job);
    else execution.closeJob(job.id);
  };

  return (
    <div data-testid="execution-jobs" className="flex min-h-0 flex-1 flex-col">
      <div className="relative h-0.5 overflow-hidden">
        {activeRuns && <div className="animate-indeterminate absolute inset-y-0 w-1/3 bg-kanagawa-blue" />}
      </div>
      {jobs.length > 0 && (
        <JobTabs jobs={jobs} activeJobId={activeJobId} onSelect={execution.setActiveJobId} onClose={close} />
      )}
      {active ? (
        <ActiveConsole
          key={active.id}
          consoleKey={jobConsoleKey(active)}
          isRunning={activeRuns}
          awaitingBrowserClose={!active.isBatch && execution.awaitingBrowserClose.has(active.scriptId)}
          code={active.code || undefined}
          inputSnapshot={active.inputSnapshot || undefined}
          scriptId={active.isBatch ? undefined : active.scriptId}
          scriptType={active.scriptType}
          onShowLogs={active.isBatch ? undefined : onShowLogs}
          onClear={() => execution.clearConsole(jobConsoleKey(active))}
          collapsed={false}
          onToggleCollapsed={onToggleCollapsed}
        />
      ) : (
        <div className="flex min-h-0 flex-1 flex-col">
          <header className="flex items-center gap-2 px-3 py-1 text-xs text-foreground-muted">
            <button
              type="button"
              title={t("console.collapse")}
              onClick={onToggleCollapsed}
              className="rounded p-0.5 hover:bg-surface-200"
            >
              <ChevronDown size={14} />
            </button>
            <span className="font-medium">{t("console.title")}</span>
          </header>
          <p className="flex flex-1 items-center justify-center text-xs text-foreground-subtle">
            {t("console.emptyState")}
          </p>
        </div>
      )}
      {confirming && (
        <ConfirmDialog
          message={t("execution.confirmCloseRunning")}
          choices={[
            {
              label: t("common.stop"),
              tone: "danger",
              onChoose: () => {
                const job = confirming;
                setConfirming(null);
                void cancelExecution(job.scriptId)
                  .catch(() => undefined)
                  .then(() => execution.closeJob(job.id));
              },
            },
          ]}
          onCancel={() => setConfirming(null)}
        />
      )}
    </div>
  );
}

function ActiveConsole({ consoleKey, ...props }: Omit<ConsolePanelProps, "segments"> & { consoleKey: string }) {
  return <ConsolePanel segments={useConsole(consoleKey)} {...props} />;
}

function isJobRunning(job: ExecutionJob, runningScripts: ReadonlySet<string>): boolean {
  return job.isBatch ? job.status === "running" : runningScripts.has(job.scriptId);
}

interface JobTabsProps {
  jobs: ExecutionJob[];
  activeJobId: string | null;
  onSelect: (id: string) => void;
  onClose: (job: ExecutionJob) => void;
}

function JobTabs({ jobs, activeJobId, onSelect, onClose }: JobTabsProps) {
  const { t } = useTranslation();
  const row = useRef<HTMLDivElement>(null);
  const [overflowing, setOverflowing] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = row.current;
    if (!element) return;
    const measure = () => setOverflowing(element.scrollWidth > element.clientWidth);
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, [jobs.length]);

  useEffect(() => {
    if (!listOpen) return;
    const onPress = (event: MouseEvent) => {
      if (!list.current?.contains(event.target as Node)) setListOpen(false);
    };
    window.addEventListener("mousedown", onPress);
    return () => window.removeEventListener("mousedown", onPress);
  }, [listOpen]);

  const name = (job: ExecutionJob) => job.scriptName || t("script.newScriptName");
  const duration = (job: ExecutionJob) => (job.finishedAt === null ? null : durationText(job.startedAt, job.finishedAt));

  return (
    <div className="relative flex items-end border-b border-border">
      <div ref={row} role="tablist" className="flex min-w-0 flex-1 overflow-hidden">
        {jobs.map((job) => {
          const selected = job.id === activeJobId;
          return (
            <div
              key={job.id}
              role="tab"
              aria-selected={selected}
              onClick={() => onSelect(job.id)}
              className={`group relative flex shrink-0 cursor-pointer items-center gap-1.5 px-3 py-1 text-xs ${
                selected ? "bg-surface-200 text-foreground" : "text-foreground-muted hover:bg-surface-100"
              }`}
            >
              <JobStatusIcon status={job.status} />
              <span className="max-w-[120px] truncate" title={name(job)}>
                {name(job)}
              </span>
              {duration(job) && <span className="text-foreground-subtle">{duration(job)}</span>}
              <button
                type="button"
                aria-label={t("common.close")}
                onClick={(event) => {
                  event.stopPropagation();
                  onClose(job);
                }}
                className="invisible rounded p-0.5 group-hover:visible hover:bg-surface-300"
              >
                <X size={11} />
              </button>
              {selected && <span className="absolute inset-x-0 bottom-0 h-0.5 bg-brand" />}
            </div>
          );
        })}
      </div>
      {overflowing && (
        <div ref={list} className="relative">
          <button
            type="button"
            aria-label={t("console.title")}
            onClick={() => setListOpen((open) => !open)}
            className="rounded p-1 text-foreground-muted hover:bg-surface-200"
          >
            <ChevronDown size={14} />
          </button>
          {listOpen && (
            <RunsMenu
              label={t("console.title")}
              anchor={() => (list.current as HTMLElement).getBoundingClientRect()}
              onClose={() => setListOpen(false)}
            >
              {jobs.map((job) => (
                <button
                  type="button"
                  role="menuitem"
                  key={job.id}
                  onClick={() => {
                    onSelect(job.id);
                    setListOpen(false);
                  }}
                  className="flex w-full items-center gap-1.5 px-3 py-1 text-left text-xs hover:bg-surface-200"
                >
                  <JobStatusIcon status={job.status} />
                  <span className="min-w-0 flex-1 truncate" title={name(job)}>
                    {name(job)}
                  </span>
                  {duration(job) && <span className="text-foreground-muted">{duration(job)}</span>}
                </button>
              ))}
            </RunsMenu>
          )}
        </div>
      )}
    </div>
  );
}

/**
 * The list of every run under the tabs' arrow; above it when the console sits
 * low in the window. Escape closes it, as it does the other menus.
 */
function RunsMenu({ label, anchor, onClose, children }: { label: string; anchor: () => Anchor; onClose: () => void; children: ReactNode }) {
  const box = usePopupPlacement<HTMLDivElement>(anchor, { align: "end" });
  useEscapeKey(true, onClose);
  return (
    <div
      ref={box}
      role="menu"
      aria-label={label}
      className="fixed z-40 max-h-60 min-w-48 overflow-y-auto rounded-md border border-border bg-background py-1 text-foreground shadow-lg"
    >
      {children}
    </div>
  );
}
