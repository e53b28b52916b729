import { ChevronDown, ChevronRight } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { getExecutionLogs, type ExecutionLog, type FolderChanges } from "../api";
import type enUi from "../i18n/en/ui";
import { FileChangesView } from "./FileChangesView";
import { logDurationText } from "./formatting";
import { Modal, ModalSectionHeader } from "../common/Modal";

const STATUS_STYLE: Record<keyof typeof enUi.status, string> = {
  success: "text-kanagawa-green",
  error: "text-danger",
  cancelled: "text-foreground-subtle",
  timeout: "text-kanagawa-orange",
  running: "text-kanagawa-blue",
};

// The same form in either language, so that runs line up by their time.
const startedFormat = new Intl.DateTimeFormat("ja-JP", {
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
});

const isKnownStatus = (status: string): status is keyof typeof STATUS_STYLE => Object.hasOwn(STATUS_STYLE, status);

function startedText(startedAt: string): string {
  const time = new Date(startedAt);
  return Number.isNaN(time.getTime()) ? startedAt : startedFormat.format(time);
}

function parsedChanges(text: string | null): FolderChanges[] {
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as FolderChanges[]) : [];
  } catch {
    return [];
  }
}

/** The stored runs of one script, newest first; a row opens to its inputs, output and file changes. */
export function ExecutionLogDialog({ scriptId, onClose }: { scriptId: string; onClose: () => void }) {
  const { t } = useTranslation();
  const [logs, setLogs] = useState<ExecutionLog[] | null>(null);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);

  useEffect(() => {
    let active = true;
    getExecutionLogs(scriptId)
      .then((answer) => active && setLogs(answer))
      .catch((error: unknown) => {
        console.error("Failed to load execution logs:", error);
        if (!active) return;
        setLogs([]);
        setLoadFailure(String(error));
      });
    return () => {
      active = false;
    };
  }, [scriptId]);

  const statusLabel = (status: string) => (isKnownStatus(status) ? t(`status.${status}`) : status);

  return (
    <Modal onEscape={onClose} layout="sections" width={600} maxHeight="80vh" labelledBy="execution-logs-title">
      <ModalSectionHeader id="execution-logs-title" title={t("execution.logsTitle")} onClose={onClose} />
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        {logs === null && <p className="p-2 text-sm text-foreground-muted">{t("common.loading")}</p>}
        {loadFailure !== null && (
          <p role="alert" className="p-2 text-sm break-words text-danger">
            {t("execution.logsLoadFailed", { error: loadFailure })}
          </p>
        )}
        {loadFailure === null && logs?.length === 0 && (
          <p className="p-2 text-sm text-foreground-muted">{t("execution.noLogs")}</p>
        )}
        {logs?.map((log) => {
          const open = expanded === log.id;
          return (
            <div key={log.id} className="border-b border-border last:border-b-0">
              <button
                type="button"
                aria-expanded={open}
                onClick={() => setExpanded(open ? null : log.id)}
                className="flex w-full items-center gap-2 px-2 py-1.5 text-left text-xs text-foreground-muted hover:bg-surface-200"
              >
                {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
                <span className="font-mono text-foreground">{startedText(log.started_at)}</span>
                <span className={isKnownStatus(log.status) ? STATUS_STYLE[log.status] : "text-foreground-subtle"}>{statusLabel(log.status)}</span>
                <span className="flex-1" />
                <span className="text-foreground-subtle">{logDurationText(log.started_at, log.finished_at)}</span>
              </button>
              {open && <LogDetails log={log} />}
            </div>
          );
        })}
      </div>
    </Modal>
  );
}

function LogDetails({ log }: { log: ExecutionLog }) {
  const { t } = useTranslation();
  const block = (label: string, text: string | null, error = false) =>
    text ? (
      <div className="flex flex-col gap-1">
        <span className="text-xs font-medium text-foreground-muted">{label}</span>
        <pre
          className={`max-h-48 overflow-auto rounded bg-surface-100 p-2 font-mono text-xs whitespace-pre-wrap ${
            error ? "text-danger" : "text-foreground"
          }`}
        >
          {text}
        </pre>
      </div>
    ) : null;
  return (
    <div className="flex flex-col gap-2 px-6 pb-3">
      {block(t("execution.inputsLabel"), log.input_json)}
      {block(t("execution.outputLabel"), log.stdout)}
      {block(t("execution.errorLabel"), log.stderr, true)}
      <FileChangesView folders={parsedChanges(log.file_changes)} />
    </div>
  );
}
