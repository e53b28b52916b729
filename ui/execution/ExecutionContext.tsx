import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  cancelExecution,
  coreEvents,
  getRunningScripts,
  getScript,
  type BatchOutput,
  type BatchProgress,
  type ExecutionDone,
  type ExecutionOutput,
  type ExecutionStarted,
} from "../api";
import { payloadsOf, useHostEvent, type PayloadRun } from "../platform";
import {
  executionReducer,
  initialExecutionData,
  startedElsewhere,
  type BatchItemRef,
  type ConsoleSegment,
  type ExecutionAction,
  type ExecutionData,
  type OutputPiece,
} from "./executionState";
import { createFrameBatch, nextFrame, type FrameBatch } from "./frameBatch";
import { createOutputJoiner, type OutputJoiner } from "./outputJoiner";

/** The runs of the main window's pages, their consoles and tabs, and the actions on them. */
export interface ExecutionState
  extends Omit<ExecutionData, "trackers" | "batchCurrentScript" | "batchClaims" | "stopNotes" | "consoleRuns"> {
  markRunning(scriptId: string, scriptName?: string, code?: string, inputSnapshot?: string, scriptType?: string): void;
  markStopped(scriptId: string): void;
  /** The user stops a script's run: its console keeps the output and ends saying so. */
  stopRun(scriptId: string): void;
  markBatchRunning(batchId: string, name: string, mode: string, items: BatchItemRef[]): void;
  /** The core refused a batch after markBatchRunning: its tab ends "error" and its scripts stop running. */
  markBatchStopped(batchId: string): void;
  /** Shows a script's console, giving the script a tab when it has none. */
  showScriptConsole(scriptId: string, scriptName: string, code: string, scriptType: string): void;
  clearConsole(key: string): void;
  appendConsole(key: string, text: string): void;
  setActiveJobId(jobId: string | null): void;
  closeJob(jobId: string): void;
}

/** The runs, tabs and actions: what most pages need, unchanged while a run only prints. */
export type ExecutionRuns = Omit<ExecutionState, "consoleSegments">;

// The consoles change with every frame of output; apart from the runs, so
// that a page that shows only which scripts run is not drawn again with them.
const ExecutionContext = createContext<ExecutionRuns | null>(null);
const ConsoleContext = createContext<ExecutionData["consoleSegments"]>({});

// While a run prints many lines, the consoles are drawn at most this often
// (ms): each drawing lays out the console's end again, and the frames between
// stay free for the user's clicks. A line that comes alone still shows at the
// next frame.
const OUTPUT_SPACING_MS = 200;
// After a click or a key press, the output waits this long (ms) to be drawn,
// so that the frame showing the answer to the input is not also the one that
// lays out the lines that came meanwhile.
const INPUT_HOLD_MS = 100;

export function ExecutionProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const [state, applyNow] = useReducer(executionReducer, initialExecutionData);
  // Output is applied at a frame, at most once per OUTPUT_SPACING_MS, the
  // lines that came together joined. Everything else first applies the output
  // that came before it, so a run's end never overtakes its lines.
  const [{ output, drawing }] = useState<{ output: OutputJoiner; drawing: FrameBatch<OutputPiece> }>(() => {
    const batch = createFrameBatch<OutputPiece>(
      (pieces) => applyNow({ type: "output", pieces }),
      nextFrame,
      OUTPUT_SPACING_MS,
      undefined,
      INPUT_HOLD_MS,
    );
    return { output: createOutputJoiner(batch), drawing: batch };
  });
  useEffect(() => () => output.flush(), [output]);
  useEffect(() => {
    const held = () => drawing.input();
    const options = { capture: true, passive: true };
    window.addEventListener("pointerdown", held, options);
    window.addEventListener("keydown", held, options);
    return () => {
      window.removeEventListener("pointerdown", held, options);
      window.removeEventListener("keydown", held, options);
    };
  }, [drawing]);
  const dispatch = useCallback(
    (action: ExecutionAction) => {
      output.flush();
      applyNow(action);
    },
    [output],
  );
  // Runs that ended while the first list was on its way: that list may still
  // name them, and they must not come back as running.
  const endedBeforeList = useRef<Set<string> | null>(new Set());

  useEffect(() => {
    let active = true;
    endedBeforeList.current = new Set();
    getRunningScripts()
      .then((ids) => {
        if (!active) return;
        const ended = endedBeforeList.current ?? new Set();
        dispatch({ type: "listed", ids: ids.filter((id) => !ended.has(id)) });
      })
      .catch(() => {
        // Without the list the indicator starts empty and fills as runs start.
      })
      .finally(() => {
        if (active) endedBeforeList.current = null;
      });
    return () => {
      active = false;
    };
  }, [dispatch]);

  const markStopped = useCallback((scriptId: string) => {
    endedBeforeList.current?.add(scriptId);
    dispatch({ type: "markStopped", scriptId, now: Date.now() });
  }, [dispatch]);

  const markRunning = useCallback(
    (scriptId: string, scriptName = "", code = "", inputSnapshot = "", scriptType = "standard") => {
      endedBeforeList.current?.delete(scriptId);
      dispatch({ type: "markRunning", scriptId, scriptName, code, inputSnapshot, scriptType, now: Date.now() });
    },
    [dispatch],
  );

  const stopRun = useCallback(
    (scriptId: string) => {
      dispatch({ type: "stopRequested", scriptId, note: t("execution.stoppedByUser") });
      cancelExecution(scriptId).catch((error: unknown) => {
        console.error("Stop failed:", error);
        // Said where the run's output is, which the user is watching.
        const text = error instanceof Error ? error.message : String(error);
        dispatch({ type: "appendConsole", key: scriptId, text: t("console.stopFailed", { error: text }) });
      });
    },
    [dispatch, t],
  );

  const markBatchRunning = useCallback((batchId: string, name: string, mode: string, items: BatchItemRef[]) => {
    for (const item of items) endedBeforeList.current?.delete(item.script_id);
    dispatch({ type: "markBatchRunning", batchId, name, mode, items, now: Date.now() });
  }, [dispatch]);
  const markBatchStopped = useCallback((batchId: string) => dispatch({ type: "batchRefused", batchId, now: Date.now() }), [dispatch]);
  const showScriptConsole = useCallback(
    (scriptId: string, scriptName: string, code: string, scriptType: string) =>
      dispatch({ type: "showScriptConsole", scriptId, scriptName, code, scriptType, now: Date.now() }),
    [dispatch],
  );
  const clearConsole = useCallback((key: string) => dispatch({ type: "clearConsole", key }), [dispatch]);
  const appendConsole = useCallback((key: string, text: string) => dispatch({ type: "appendConsole", key, text }), [dispatch]);
  const setActiveJobId = useCallback((jobId: string | null) => dispatch({ type: "setActiveJobId", jobId }), [dispatch]);
  const closeJob = useCallback((jobId: string) => dispatch({ type: "closeJob", jobId }), [dispatch]);

  // A line that names its run came after that run's end, maybe while the
  // script runs again: it goes with its own run, after the output before it.
  const late = (stream: "stdout" | "stderr", { scriptId, executionId, data }: ExecutionOutput) => {
    if (executionId === undefined) return false;
    dispatch({ type: "lateOutput", stream, scriptId, executionId, data });
    return true;
  };
  // A run of lines comes at once, its texts never made into a payload each.
  const stdout = (payload: ExecutionOutput) => {
    if (!late("stdout", payload)) output.add(payload);
  };
  useHostEvent<ExecutionOutput>(coreEvents.executionStdout, stdout, (run) =>
    takeRun(run, stdout, (texts) => output.addTexts({ scriptId: run.base.scriptId ?? "" }, texts)),
  );
  useHostEvent<ExecutionOutput>(coreEvents.executionStderr, (payload) => {
    if (!late("stderr", payload)) output.add({ stream: "stderr", scriptId: payload.scriptId, data: payload.data });
  });
  useHostEvent<ExecutionStarted>(coreEvents.executionStarted, (started) => {
    const now = Date.now();
    dispatch({ type: "started", started, now });
    if (!startedElsewhere(started.source)) return;
    const { scriptId } = started;
    endedBeforeList.current?.delete(scriptId);
    // The tab gets the script's code, as the tab of a run started here has it.
    getScript(scriptId)
      .then((script) => dispatch({ type: "startedScript", scriptId, startedAt: now, code: script.code, scriptType: script.script_type }))
      .catch(() => undefined);
  });
  useHostEvent<ExecutionDone>(coreEvents.executionDone, (done) => {
    endedBeforeList.current?.add(done.scriptId);
    dispatch({ type: "done", done, now: Date.now() });
  });
  const batchStdout = ({ batchId, data }: BatchOutput) => output.add({ stream: "batch", batchId, data });
  useHostEvent<BatchOutput>(coreEvents.batchStdout, batchStdout, (run) =>
    takeRun(run, batchStdout, (texts) => output.addTexts({ stream: "batch", batchId: run.base.batchId ?? "" }, texts)),
  );
  useHostEvent<BatchProgress>(coreEvents.batchProgress, (progress) => {
    dispatch({ type: "batchProgress", progress, now: Date.now() });
    if (progress.status === "running") return;
    // The batch has ended, but a parallel batch's runs may go on, and any of
    // its scripts may have been started on its own meanwhile: only the core
    // knows which still run.
    const { batchId } = progress;
    getRunningScripts()
      .then((running) => dispatch({ type: "batchSettled", batchId, running, now: Date.now() }))
      .catch(() => {
        if (progress.mode !== "parallel") dispatch({ type: "batchSettled", batchId, running: [], now: Date.now() });
      });
  });

  const { runningScripts, awaitingBrowserClose, jobs, activeJobId, batchProgress } = state;
  const value = useMemo<ExecutionRuns>(
    () => ({
      runningScripts,
      awaitingBrowserClose,
      jobs,
      activeJobId,
      batchProgress,
      markRunning,
      markStopped,
      stopRun,
      markBatchRunning,
      markBatchStopped,
      showScriptConsole,
      clearConsole,
      appendConsole,
      setActiveJobId,
      closeJob,
    }),
    [
      runningScripts,
      awaitingBrowserClose,
      jobs,
      activeJobId,
      batchProgress,
      markRunning,
      markStopped,
      stopRun,
      markBatchRunning,
      markBatchStopped,
      showScriptConsole,
      clearConsole,
      appendConsole,
      setActiveJobId,
      closeJob,
    ],
  );
  return (
    <ExecutionContext.Provider value={value}>
      <ConsoleContext.Provider value={state.consoleSegments}>{children}</ConsoleContext.Provider>
    </ExecutionContext.Provider>
  );
}

// A run of alike output events: their text at once when the text is what
// differs (as the host sends a run's lines), otherwise one event at a time,
// as are lines that name the run they belong to.
function takeRun<T extends { data: string; executionId?: string }>(
  run: PayloadRun<T>,
  one: (payload: T) => void,
  texts: (texts: readonly string[]) => void,
): void {
  if (run.key === "data" && run.base.executionId === undefined) texts([run.text]);
  else for (const payload of payloadsOf(run)) one(payload);
}

/** The runs without their consoles: a component using it is not drawn again per line of output. */
export function useRuns(): ExecutionRuns {
  const runs = useContext(ExecutionContext);
  if (!runs) throw new Error("useExecution must be used within ExecutionProvider");
  return runs;
}

const NO_SEGMENTS: ConsoleSegment[] = [];

/** One console's output: a component using it is drawn again with each frame of output. */
export function useConsole(key: string): ConsoleSegment[] {
  return useContext(ConsoleContext)[key] ?? NO_SEGMENTS;
}

/** The runs and their consoles. */
export function useExecution(): ExecutionState {
  const runs = useRuns();
  const consoleSegments = useContext(ConsoleContext);
  return useMemo(() => ({ ...runs, consoleSegments }), [runs, consoleSegments]);
}
