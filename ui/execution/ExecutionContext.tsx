import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { coreEvents, getRunningScripts, type ExecutionDone } from "../api";
import { useHostEvent } from "../platform";
import { withId, withoutId } from "./runningSet";

/** The runs of this window's pages: which scripts are running now. */
export interface ExecutionState {
  runningScripts: ReadonlySet<string>;
  markRunning(scriptId: string): void;
  markStopped(scriptId: string): void;
}

const ExecutionContext = createContext<ExecutionState | null>(null);

export function ExecutionProvider({ children }: { children: ReactNode }) {
  const [runningScripts, setRunningScripts] = useState<ReadonlySet<string>>(() => new Set());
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
        setRunningScripts((current) => {
          const next = new Set(current);
          for (const id of ids) if (!ended.has(id)) next.add(id);
          return next;
        });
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
  }, []);

  const markStopped = useCallback((scriptId: string) => {
    endedBeforeList.current?.add(scriptId);
    setRunningScripts((current) => withoutId(current, scriptId));
  }, []);

  const markRunning = useCallback((scriptId: string) => {
    endedBeforeList.current?.delete(scriptId);
    setRunningScripts((current) => withId(current, scriptId));
  }, []);

  useHostEvent<ExecutionDone>(coreEvents.executionDone, (done) => markStopped(done.scriptId));

  const value = useMemo(
    () => ({ runningScripts, markRunning, markStopped }),
    [runningScripts, markRunning, markStopped],
  );
  return <ExecutionContext.Provider value={value}>{children}</ExecutionContext.Provider>;
}

export function useExecution(): ExecutionState {
  const state = useContext(ExecutionContext);
  if (!state) throw new Error("useExecution needs an ExecutionProvider above it");
  return state;
}
