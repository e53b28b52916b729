import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { checkSyntax, executeScript } from "../../api";
import type { InputField, Script } from "../../api/types";
import { useRuns } from "../../execution";
import type { FieldValues } from "../../fields";
import { typedKeysArrived } from "../../platform";
import { runInputSnapshot } from "../scriptChecks";
import type { ScriptDraft, ScriptSaves } from "../useScriptSaves";

export interface RunFlowInput {
  script: Script;
  fields: InputField[];
  values: Record<string, string>;
  /** The text as edited now (read when a run needs it, never from an older render). */
  draft(): ScriptDraft;
  canRun: boolean;
  saves: Pick<ScriptSaves, "saveNow" | "flushPresets">;
}

interface SyntaxIssue {
  line: number;
  message: string;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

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

  /** Starts the run; answers null once the core took it, else why it did not start. */
  const start = useCallback(
    async (runtimeValues: FieldValues): Promise<string | null> => {
      const { script, fields, values, saves } = latest.current.input;
      const draft = latest.current.input.draft();
      // The run executes the stored code: it must be the code on the screen.
      const notSaved = await saves.saveNow(draft);
      if (notSaved !== null) return t("runtime.notSaved", { error: notSaved });
      markRunning(script.id, draft.name, draft.code, runInputSnapshot(fields, values, runtimeValues), script.script_type);
      try {
        await executeScript(script.id, runtimeValues, null, null);
        return null;
      } catch (error) {
        markStopped(script.id);
        return t("runtime.notStarted", { error: errorText(error) });
      }
    },
    [markRunning, markStopped, t],
  );

  /** Without a form to say it in, why a run did not start goes to the script's console. */
  const tellInConsole = useCallback(
    (text: string) => {
      const { script } = latest.current.input;
      const draft = latest.current.input.draft();
      clearConsole(script.id);
      appendConsole(script.id, `${text}\n`);
      showScriptConsole(script.id, draft.name, draft.code, script.script_type);
    },
    [appendConsole, clearConsole, showScriptConsole],
  );

  const run = useCallback(async () => {
    const { input: current, running: isRunning } = latest.current;
    if (!current.canRun || isRunning || starting.current) return;
    starting.current = true;
    try {
      // Execute clicked right after typing goes ahead of the last keys.
      await typedKeysArrived();
      const { script, fields, saves } = current;
      const draft = current.draft();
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
      const failure = await start({});
      if (failure !== null) tellInConsole(failure);
    } finally {
      starting.current = false;
    }
  }, [appendConsole, clearConsole, showScriptConsole, start, tellInConsole, t]);

  // As from the library: the console keeps its output and says the user stopped the run.
  const stop = useCallback(() => execution.stopRun(latest.current.input.script.id), [execution]);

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
    /**
     * The form's values: the form closes once the run started. Else it stays,
     * with the user's values, and shows the answer: why the run did not start.
     */
    submitRuntime: async (values: FieldValues) => {
      const failure = await start(values);
      if (failure === null) setRuntimeOpen(false);
      return failure;
    },
    cancelRuntime: () => setRuntimeOpen(false),
  };
}
