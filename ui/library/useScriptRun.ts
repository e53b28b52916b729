import { useState } from "react";
import { useTranslation } from "react-i18next";
import { checkPathExists, executeScript, getScript, listInputFields, type ScriptSummary } from "../api";
import { inputSnapshot, isAlreadyRunning } from "../execution/runInputs";
import { useRuns } from "../execution";
import { checkRunPresets } from "../fields";

/** A run that its stored preset values keep from starting, with the messages why. */
export interface BlockedRun {
  scriptId: string;
  errors: string[];
}

/**
 * Starting a script from the library: a script already running is left alone;
 * stored preset values that would fail block the run with their messages; a
 * script that asks for values at run time opens the runtime form (`asking`);
 * any other runs at once. A run that cannot start says why (`startFailure`).
 * A running script is stopped by the same button or its menu.
 */
export function useScriptRun(countRun: (id: string) => void, scriptOf: (id: string) => ScriptSummary | undefined) {
  const { t } = useTranslation();
  const { runningScripts, markRunning, markStopped, stopRun } = useRuns();
  const [blocked, setBlocked] = useState<BlockedRun | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  // Why the last run could not start, shown until dismissed.
  const [startFailure, setStartFailure] = useState<string | null>(null);

  const startRun = async (scriptId: string, runtimeValues: Record<string, string | string[]>) => {
    setBlocked(null);
    // The run's tab keeps the code it ran with (the list holds none); without
    // it the run still starts, its tab without code.
    const code = getScript(scriptId).then(
      (stored) => stored.code,
      (error: unknown) => {
        console.error("Failed to read the script's code:", error);
        return "";
      },
    );
    let fields;
    try {
      // Read again: the fields may have changed while the form was open.
      fields = await listInputFields(scriptId);
    } catch (error) {
      console.error("Failed to load fields:", error);
      setStartFailure(t("runtime.loadFieldsFailed", { error: String(error) }));
      return;
    }
    const script = scriptOf(scriptId);
    markRunning(scriptId, script?.name ?? "", await code, inputSnapshot(fields, runtimeValues), script?.script_type);
    try {
      await executeScript(scriptId, runtimeValues);
      countRun(scriptId);
    } catch (error) {
      console.error("Execution failed:", error);
      setStartFailure(String(error));
      // A run started elsewhere (the runner window) goes on; its end event ends the tab.
      if (!isAlreadyRunning(error)) markStopped(scriptId);
    }
  };

  const prepareRun = async (scriptId: string) => {
    if (runningScripts.has(scriptId)) return;
    try {
      const fields = await listInputFields(scriptId);
      const { errors, hasRuntimeFields } = await checkRunPresets(fields, checkPathExists);
      if (errors.length > 0) {
        setBlocked({ scriptId, errors });
      } else if (hasRuntimeFields) {
        setAsking(scriptId);
      } else {
        await startRun(scriptId, {});
      }
    } catch (error) {
      console.error("Failed to prepare execution:", error);
      setStartFailure(String(error));
    }
  };

  return {
    run: (scriptId: string) => void prepareRun(scriptId),
    isRunning: (scriptId: string) => runningScripts.has(scriptId),
    /** Stops a running script; its console keeps the output. */
    stop: (scriptId: string) => {
      if (runningScripts.has(scriptId)) stopRun(scriptId);
    },
    /** The row's button: Execute, or Stop while the script runs. */
    runOrStop: (scriptId: string) => {
      if (runningScripts.has(scriptId)) stopRun(scriptId);
      else void prepareRun(scriptId);
    },
    blocked,
    dismissBlocked: () => setBlocked(null),
    startFailure,
    dismissStartFailure: () => setStartFailure(null),
    /** The script whose runtime form is open, if any. */
    asking,
    submitRuntime: (values: Record<string, string | string[]>) => {
      const scriptId = asking;
      setAsking(null);
      if (scriptId) void startRun(scriptId, values);
    },
    cancelRuntime: () => setAsking(null),
  };
}

export type ScriptRun = ReturnType<typeof useScriptRun>;
