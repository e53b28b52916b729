import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { checkPathExists } from "../../api";
import { ConfirmDialog } from "../../common/ConfirmDialog";
import { useOwnLeave } from "../../common/pageLeave";
import type { InputField, Script } from "../../api/types";
import { ExecutionJobList } from "../../execution/ExecutionJobList";
import { ExecutionLogDialog } from "../../execution/ExecutionLogDialog";
import { RuntimeInputModal } from "../../execution/RuntimeInputModal";
import { findMissingPaths } from "../../fields";
import { useResizablePanel } from "../../library/useResizablePanel";
import { storeBeforeQuit } from "../../platform";
import { writeClipboardText } from "../../platform/clipboard";
import { codeWarnings, pageProblems, withPresetDefaults } from "../scriptChecks";
import { usePromptBuilder } from "../usePromptBuilder";
import { useScriptSaves, type ScriptDraft } from "../useScriptSaves";
import { CodeEditor } from "./CodeEditor";
import { ScriptHeader } from "./ScriptHeader";
import { SidePanel } from "./SidePanel";
import { useFieldsBlock } from "./useFieldsBlock";
import { useStoredToggle } from "./usePanelToggles";
import { useRunFlow } from "./useRunFlow";

const PATH_CHECK_DELAY_MS = 500;
const COPIED_MS = 2000;

export interface ScriptWorkspaceProps {
  script: Script;
  initialFields: InputField[];
}

function initialValues(fields: InputField[]): Record<string, string> {
  return withPresetDefaults(fields, {});
}

/** The loaded script page: header, editor over console, side panel, and the dialogs over them. */
export function ScriptWorkspace({ script: loadedScript, initialFields }: ScriptWorkspaceProps) {
  const { t } = useTranslation();
  const [script, setScript] = useState(loadedScript);
  const [draft, setDraft] = useState<ScriptDraft>({
    name: loadedScript.name,
    description: loadedScript.description,
    code: loadedScript.code,
  });
  const [fields, setFields] = useState(initialFields);
  const [values, setValues] = useState(() => initialValues(initialFields));
  const [invalidPaths, setInvalidPaths] = useState<string[]>([]);
  const [logsOpen, setLogsOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [panelCollapsed, togglePanel] = useStoredToggle("panel_collapsed");
  const [consoleCollapsed, toggleConsole] = useStoredToggle("console_collapsed");
  const saves = useScriptSaves(script.id, script.group_name, loadedScript.code, loadedScript.name);
  const { scheduleSave, schedulePresets, saveBeforeLeaving, discardUnsaved } = saves;

  // The page goes once what was typed is stored. A save that fails keeps the
  // page, and the text in it, with a dialog that says why and lets the user
  // stay or leave without saving.
  const navigate = useNavigate();
  const [leaveFailure, setLeaveFailure] = useState<string | null>(null);
  const leave = useCallback(() => {
    void saveBeforeLeaving().then((failure) => {
      if (failure === null) void navigate("/");
      else setLeaveFailure(failure);
    });
  }, [saveBeforeLeaving, navigate]);
  useOwnLeave(leave);
  const leaveWithoutSaving = () => {
    discardUnsaved();
    setLeaveFailure(null);
    void navigate("/");
  };

  // The text as last edited, for the handlers that change one part of it.
  const current = useRef(draft);
  const edit = useCallback(
    (change: Partial<ScriptDraft>) => {
      const next = { ...current.current, ...change };
      current.current = next;
      setDraft(next);
      scheduleSave(next);
    },
    [scheduleSave],
  );
  const setCode = useCallback((code: string) => edit({ code }), [edit]);

  // What was typed is stored when the window is closed (hidden, the page
  // lives on) and before the program ends, not only after the pause.
  useEffect(() => storeBeforeQuit(saveBeforeLeaving), [saveBeforeLeaving]);
  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === "hidden") void saveBeforeLeaving();
    };
    document.addEventListener("visibilitychange", onHidden);
    return () => document.removeEventListener("visibilitychange", onHidden);
  }, [saveBeforeLeaving]);

  const valuesRef = useRef(values);
  const changeValues = useCallback(
    (next: Record<string, string>) => {
      valuesRef.current = next;
      setValues(next);
      schedulePresets(next);
    },
    [schedulePresets],
  );
  const changeFields = useCallback((next: InputField[]) => {
    setFields(next);
    const filled = withPresetDefaults(next, valuesRef.current);
    valuesRef.current = filled;
    setValues(filled);
  }, []);

  useEffect(() => {
    let active = true;
    const timer = setTimeout(() => {
      void findMissingPaths(fields, values, checkPathExists).then((missing) => {
        if (active) setInvalidPaths(missing.map((field) => field.name));
      });
    }, PATH_CHECK_DELAY_MS);
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [fields, values]);

  const problems = useMemo(() => pageProblems(fields, values, invalidPaths), [fields, values, invalidPaths]);
  const warnings = useMemo(() => codeWarnings(draft.code, fields, t), [draft.code, fields, t]);

  const currentDraft = useCallback(() => current.current, []);
  const flow = useRunFlow({ script, fields, values, draft: currentDraft, canRun: problems.length === 0, saves });
  const block = useFieldsBlock({ scriptId: script.id, code: draft.code, fields, onFieldsChange: changeFields });

  const buildPrompt = usePromptBuilder(fields, draft.code, script.script_type);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copyPrompt = () => {
    writeClipboardText(buildPrompt()).then(
      () => setCopied(true),
      () => undefined,
    );
  };

  const panel = useResizablePanel({
    direction: "horizontal",
    initialSize: 384,
    minSize: 280,
    maxSize: 600,
    storageKey: "dovex-panel-width",
    reverse: true,
  });
  const consoleSize = useResizablePanel({
    direction: "vertical",
    initialSize: 192,
    minSize: 48,
    maxSize: 600,
    storageKey: "dovex-console-height",
    reverse: true,
  });

  return (
    <div data-testid="script-page" className="flex h-full min-h-0 flex-col">
      <ScriptHeader
        onBack={leave}
        name={draft.name}
        description={draft.description}
        onNameChange={(name) => edit({ name })}
        onDescriptionChange={(description) => edit({ description })}
        saveError={saves.saveError}
        running={flow.running}
        canRun={problems.length === 0}
        onRun={() => void flow.run()}
        onStop={flow.stop}
        copied={copied}
        onCopyPrompt={copyPrompt}
        showImport={block.showButton}
        onImport={block.openDialog}
        panelCollapsed={panelCollapsed}
        onTogglePanel={togglePanel}
      />
      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col">
          <div data-testid="code-editor" className="min-h-0 flex-1">
            <CodeEditor code={draft.code} fields={fields} readOnly={flow.running} onChange={setCode} />
          </div>
          {!consoleCollapsed && (
            <div
              role="separator"
              aria-orientation="horizontal"
              onMouseDown={consoleSize.onMouseDown}
              className="group cursor-row-resize py-[3px]"
            >
              <div className="h-0.5 bg-border group-hover:bg-brand/40 group-active:bg-brand/60" />
            </div>
          )}
          <section
            data-testid="script-console"
            className="flex flex-col border-t border-border"
            style={consoleCollapsed ? undefined : { height: consoleSize.size }}
          >
            <ExecutionJobList
              onShowLogs={() => setLogsOpen(true)}
              collapsed={consoleCollapsed}
              onToggleCollapsed={toggleConsole}
            />
          </section>
        </div>
        {!panelCollapsed && (
          <>
            <div
              role="separator"
              aria-orientation="vertical"
              onMouseDown={panel.onMouseDown}
              className="group cursor-col-resize px-[3px]"
            >
              <div className="h-full w-0.5 bg-border group-hover:bg-brand/40 group-active:bg-brand/60" />
            </div>
            <SidePanel
              width={panel.size}
              script={script}
              onScriptChange={setScript}
              code={draft.code}
              onCodeChange={setCode}
              fields={fields}
              values={values}
              onFieldsChange={changeFields}
              onValuesChange={changeValues}
              problems={problems}
              warnings={warnings}
              running={flow.running}
              onSaveError={(error) => saves.reportSaveError("fields", error)}
            />
          </>
        )}
      </div>
      {flow.runtimeOpen && (
        <RuntimeInputModal scriptId={script.id} onSubmit={flow.submitRuntime} onCancel={flow.cancelRuntime} />
      )}
      {logsOpen && <ExecutionLogDialog scriptId={script.id} onClose={() => setLogsOpen(false)} />}
      {block.dialog}
      {leaveFailure !== null && (
        <ConfirmDialog
          title={t("script.leaveNotSavedTitle")}
          message={t("script.leaveNotSaved", { error: leaveFailure })}
          choices={[{ label: t("script.leaveWithoutSaving"), tone: "danger", onChoose: leaveWithoutSaving }]}
          onCancel={() => setLeaveFailure(null)}
          width={420}
        >
          <p className="text-sm text-foreground-muted">{t("script.leaveNotSavedHint")}</p>
        </ConfirmDialog>
      )}
    </div>
  );
}
