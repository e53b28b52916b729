import { AlertTriangle, Check, ChevronDown, ChevronRight, Copy, History, Wrench } from "lucide-react";
import { useEffect, useMemo, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { pointAnchor } from "../common/placement";
import { usePopupPlacement } from "../common/usePopupPlacement";
import { writeClipboardText } from "../platform";
import { showsError } from "./consult";
import { ConsoleView } from "./ConsoleView";
import { consoleText, hasConsoleText, type ConsoleSegment } from "./executionState";
import { useConsult } from "./useConsult";

export interface ConsolePanelProps {
  segments: ConsoleSegment[];
  isRunning: boolean;
  awaitingBrowserClose: boolean;
  code?: string;
  inputSnapshot?: string;
  scriptId?: string;
  scriptType?: string;
  onShowLogs?: () => void;
  onClear?: () => void;
  collapsed?: boolean;
  onToggleCollapsed?: () => void;
}

/** One run's console: its output and file changes, the copy actions and the consult prompt. */
export function ConsolePanel(props: ConsolePanelProps) {
  const { segments, isRunning, awaitingBrowserClose, code = "", inputSnapshot = "", collapsed, onToggleCollapsed } = props;
  const { t } = useTranslation();
  // The whole text is joined only for a copy; the error search goes block by
  // block (its words hold no line feed), once per output after the run.
  const text = () => consoleText(segments);
  const hasOutput = hasConsoleText(segments);
  const errorShown = useMemo(
    () => !isRunning && segments.some((segment) => segment.type === "text" && segment.output.someBlock(showsError)),
    [segments, isRunning],
  );
  const consult = useConsult({
    consoleText: text,
    failed: errorShown,
    code,
    inputSnapshot,
    scriptId: props.scriptId,
    scriptType: props.scriptType ?? "standard",
  });
  const [copiedOutput, setCopiedOutput] = useState(false);
  // A copy the clipboard refused, said until the next copy works.
  const [copyFailed, setCopyFailed] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; selection: string } | null>(null);

  const copyText = (value: string, mark?: () => void) => {
    writeClipboardText(value)
      .then(() => {
        setCopyFailed(false);
        mark?.();
      })
      .catch((error: unknown) => {
        console.error("Failed to copy:", error);
        setCopyFailed(true);
      });
  };
  const copyOutput = () =>
    copyText(text(), () => {
      setCopiedOutput(true);
      setTimeout(() => setCopiedOutput(false), 2000);
    });

  const openMenu = (event: MouseEvent) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, selection: window.getSelection()?.toString() ?? "" });
  };

  return (
    <div data-testid="console-panel" className="flex min-h-0 flex-1 flex-col">
      <header className="flex items-center gap-2 px-3 py-1 text-xs text-foreground-muted">
        {onToggleCollapsed && (
          <button
            type="button"
            title={t(collapsed ? "console.expand" : "console.collapse")}
            aria-label={t(collapsed ? "console.expand" : "console.collapse")}
            onClick={onToggleCollapsed}
            className="rounded p-0.5 hover:bg-surface-200"
          >
            {collapsed ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
          </button>
        )}
        <span className="font-medium">{t("console.title")}</span>
        <div className="flex-1" />
        {(copyFailed || consult.copyFailed) && (
          <span role="alert" className="truncate text-danger">
            {t("console.copyFailed")}
          </span>
        )}
        {isRunning && !awaitingBrowserClose && (
          <span className="flex items-center gap-1.5 text-kanagawa-green">
            <span className="h-2 w-2 animate-pulse rounded-full bg-kanagawa-green" />
            {t("console.running")}
          </span>
        )}
        {isRunning && awaitingBrowserClose && (
          <span title={t("browser.waitingForClose")} className="flex min-w-0 items-center gap-1.5 text-warning">
            <span className="h-2 w-2 shrink-0 animate-pulse rounded-full bg-kanagawa-yellow" />
            <span className="truncate">{t("browser.waitingForClose")}</span>
          </span>
        )}
        {!isRunning && hasOutput && code !== "" && (
          <button
            type="button"
            title={t("console.copyConsultPrompt")}
            onClick={consult.start}
            className={`flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-surface-200 ${errorShown ? "text-danger" : ""}`}
          >
            <Wrench size={13} />
            {consult.copied ? t("common.copied") : t("console.consult")}
          </button>
        )}
        {hasOutput && (
          <button
            type="button"
            title={t("console.copyOutput")}
            aria-label={t("console.copyOutput")}
            onClick={copyOutput}
            className="rounded p-1 hover:bg-surface-200"
          >
            {copiedOutput ? <Check size={13} /> : <Copy size={13} />}
          </button>
        )}
        {props.onShowLogs && (
          <button
            type="button"
            title={t("console.executionLogs")}
            aria-label={t("console.executionLogs")}
            onClick={props.onShowLogs}
            className="rounded p-1 hover:bg-surface-200"
          >
            <History size={13} />
          </button>
        )}
      </header>
      {!collapsed && (
        <ConsoleView
          segments={segments}
          onContextMenu={openMenu}
          empty={segments.length === 0 && !isRunning && <p className="text-foreground-subtle">{t("console.emptyState")}</p>}
        />
      )}
      {menu && (
        <ConsoleMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={[
            menu.selection !== "" && { label: t("console.copySelection"), act: () => copyText(menu.selection) },
            hasOutput && { label: t("console.copyAll"), act: () => copyText(text()) },
            hasOutput && code !== "" && { label: t("console.copyConsultPrompt"), act: consult.start },
            hasOutput && props.onClear && "separator",
            hasOutput && props.onClear && { label: t("console.clear"), act: props.onClear },
          ]}
        />
      )}
      {consult.asking && <PrivacyDialog onChoose={consult.choose} onCancel={consult.cancel} />}
    </div>
  );
}

type MenuItem = { label: string; act: () => void } | "separator" | false | undefined | "";

function ConsoleMenu({ x, y, items, onClose }: { x: number; y: number; items: MenuItem[]; onClose: () => void }) {
  const root = usePopupPlacement<HTMLDivElement>(() => pointAnchor(x, y));
  useEffect(() => {
    const onPress = (event: globalThis.MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [onClose, root]);
  const shown = items.filter((item) => !!item);
  return (
    <div
      ref={root}
      role="menu"
      className="fixed z-50 min-w-40 overflow-y-auto rounded-md border border-border bg-background py-1 text-xs text-foreground shadow-lg"
    >
      {shown.map((item, at) =>
        item === "separator" ? (
          <div key={at} className="my-1 border-t border-border" />
        ) : (
          <button
            type="button"
            role="menuitem"
            key={at}
            onClick={() => {
              onClose();
              item.act();
            }}
            className="block w-full px-3 py-1 text-left hover:bg-surface-200"
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}

function PrivacyDialog({ onChoose, onCancel }: { onChoose: (masked: boolean, remember: boolean) => void; onCancel: () => void }) {
  const { t } = useTranslation();
  const [remember, setRemember] = useState(false);
  return (
    <ConfirmDialog
      title={
        <span className="flex items-center gap-2">
          <AlertTriangle size={16} className="text-warning" />
          {t("console.privacyWarningTitle")}
        </span>
      }
      message={t("console.privacyWarningBody")}
      choices={[
        { label: t("console.copyMasked"), tone: "primary", onChoose: () => onChoose(true, remember) },
        { label: t("console.copyRaw"), tone: "plain", onChoose: () => onChoose(false, remember) },
      ]}
      onCancel={onCancel}
      width={420}
    >
      <label className="flex items-center gap-2 text-xs text-foreground-muted">
        <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
        {t("console.privacyDontShowAgain")}
      </label>
    </ConfirmDialog>
  );
}
