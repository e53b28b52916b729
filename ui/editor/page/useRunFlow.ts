import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cancelExecution, checkSyntax, executeScript } from "../../api";
import type { InputField, Script } from "../../api/types";
import { useRuns } from "../../execution";
import type { FieldValues } from "../../fields";
import { runInputSnapshot } from "../scriptChecks";
import type { ScriptDraft, ScriptSaves } from "../useScriptSaves";

export interface RunFlowInput {
  script: Script;
  fields: InputField[];
  values: Record<string, string>;
  /** The text the editor shows now. */
  draft: ScriptDraft;
  canRun: boolean;
  saves: Pick<ScriptSaves, "saveNow" | "flushPresets">;
}

interface SyntaxIssue {
  line: number;
  message: string;
}

const isSyntaxIssue = (value: unknown): value is SyntaxIssue =>
  !!value && typeof value === "object" && "line" in value && "message" in value;

/**
 * Execute and Stop of the script page, with their keys: Ctrl+Enter runs,
 * Escape stops a running script.
 */
export function useRunFlow(input: RunFlowInput) {
  const { t } = useTranslation();
  const execution = useRuns();
  const { markRunning, markStopped, clearConsole, appendConsole, showScriptConsole } = execution;
  const running = execution.runningScripts.has(input.script.id);
  const [runtimeOpen, setRuntimeOpen] = useState(false);
  // One start at a time: a second Ctrl+Enter during the checks does nothing.
  const starting = useRef(false);
  const latest = useRef({ input, running });
  useEffect(() => {
    latest.current = { input, running };
  });

  const start = useCallback(
    async (runtimeValues: FieldValues) => {
      setRuntimeOpen(false);
      const { script, fields, values, draft, saves } = latest.current.input;
      // The run executes the stored code: it must be the code on the screen.
      if (!(await saves.saveNow(draft))) return;
      markRunning(script.id, draft.name, draft.code, runInputSnapshot(fields, values, runtimeValues), script.script_type);
      try {
        await executeScript(script.id, runtimeValues, null, null);
      } catch {
        markStopped(script.id);
      }
    },
    [markRunning, markStopped],
  );

  const run = useCallback(async () => {
    const { input: current, running: isRunning } = latest.current;
    if (!current.canRun || isRunning || starting.current) return;
    starting.current = true;
    try {
      const { script, fields, draft, saves } = current;
      let issue: unknown = null;
      try {
        issue = await checkSyntax(draft.code);
      } catch {
        // An unknown outcome does not keep the script from running.
      }
      if (isSyntaxIssue(issue)) {
        clearConsole(script.id);
        appendConsole(script.id, t("validation.syntaxError", { line: issue.line, message: issue.message }));
        showScriptConsole(script.id, draft.name, draft.code, script.script_type);
        return;
      }
      await saves.flushPresets();
      if (fields.some((field) => field.timing === "runtime")) {
        setRuntimeOpen(true);
        return;
      }
      await start({});
    } finally {
      starting.current = false;
    }
  }, [appendConsole, clearConsole, showScriptConsole, start, t]);

  const stop = useCallback(() => {
    cancelExecution(latest.current.input.script.id).catch((error: unknown) => console.error("Cancel failed:", error));
  }, []);

  useEffect(() => {
    // Taken on the way down to the focused element: the code editor handles
    // Ctrl+Enter and Escape itself and lets neither rise to the window.
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing) return;
      if (event.key === "Enter" && event.ctrlKey) {
        event.preventDefault();
        // Else the code editor would also insert a line into the code being run.
        event.stopPropagation();
        void run();
      } else if (event.key === "Escape" && latest.current.running) {
        event.preventDefault();
        stop();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [run, stop]);

  return {
    running,
    run,
    stop,
    runtimeOpen,
    submitRuntime: (values: FieldValues) => void start(values),
    cancelRuntime: () => setRuntimeOpen(false),
  };
}
