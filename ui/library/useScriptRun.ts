import { useState } from "react";
import { checkPathExists, executeScript, listInputFields } from "../api";
import { useExecution } from "../execution";
import { checkRunPresets } from "../fields";

/** A run that its stored preset values keep from starting, with the messages why. */
export interface BlockedRun {
  scriptId: string;
  errors: string[];
}

/**
 * Starting a script from the library: a script already running is left alone;
 * stored preset values that would fail block the run with their messages; a
 * script that asks for values at run time goes to `askRuntimeValues`; any other
 * runs at once.
 */
export function useScriptRun(countRun: (id: string) => void, askRuntimeValues: (id: string) => void) {
  const { runningScripts, markRunning, markStopped } = useExecution();
  const [blocked, setBlocked] = useState<BlockedRun | null>(null);

  const startRun = async (scriptId: string, runtimeValues: Record<string, string | string[]>) => {
    setBlocked(null);
    markRunning(scriptId);
    try {
      await executeScript(scriptId, runtimeValues);
      countRun(scriptId);
    } catch (error) {
      console.error("Execution failed:", error);
      markStopped(scriptId);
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
        askRuntimeValues(scriptId);
      } else {
        await startRun(scriptId, {});
      }
    } catch (error) {
      console.error("Failed to prepare execution:", error);
    }
  };

  return {
    run: (scriptId: string) => void prepareRun(scriptId),
    blocked,
    dismissBlocked: () => setBlocked(null),
  };
}
