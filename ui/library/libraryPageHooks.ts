// What the library page does while it is shown, besides its scripts.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { getSetting, listBatches, listSchedules, setSetting } from "../api";

/**
 * Going back in the web view's history must never leave the library: the page
 * keeps a copy of its own entry on top, and puts it back after every move.
 */
export function useKeepLibraryInHistory() {
  useEffect(() => {
    const keep = () => window.history.pushState(window.history.state, "", window.location.href);
    keep();
    window.addEventListener("popstate", keep);
    return () => window.removeEventListener("popstate", keep);
  }, []);
}

/** Ctrl+K or Cmd+K anywhere goes to the search box. */
export function useSearchShortcut(searchBox: RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key === "k") {
        event.preventDefault();
        searchBox.current?.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [searchBox]);
}

/**
 * Calls `onChange` when the window comes back to the front or into view: the
 * runner window, another start of the program or anything else may have
 * changed the library meanwhile, and the core sends no event for that.
 */
export function useOutsideChanges(onChange: () => void) {
  const latest = useRef(onChange);
  useEffect(() => {
    latest.current = onChange;
  });
  useEffect(() => {
    const onFocus = () => latest.current();
    const onVisible = () => {
      if (document.visibilityState === "visible") latest.current();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}

/**
 * The numbers of batches and schedules the sidebar shows; they stay as they
 * were when they cannot be read. The views report theirs while shown.
 */
export function useWorkflowCounts() {
  const [batchCount, setBatchCount] = useState(0);
  const [scheduleCount, setScheduleCount] = useState(0);
  useEffect(() => {
    let active = true;
    listBatches()
      .then((list) => active && setBatchCount(list.length))
      .catch(() => undefined);
    listSchedules()
      .then((list) => active && setScheduleCount(list.length))
      .catch(() => undefined);
    return () => {
      active = false;
    };
  }, []);
  const reloadScheduleCount = useCallback(() => {
    listSchedules()
      .then((list) => setScheduleCount(list.length))
      .catch(() => undefined);
  }, []);
  return { batchCount, scheduleCount, setBatchCount, setScheduleCount, reloadScheduleCount };
}

/** Whether the jobs strip is folded, kept as a setting; read and write failures are ignored. */
export function useStripCollapsed() {
  const [collapsed, setCollapsed] = useState(false);
  useEffect(() => {
    getSetting("list_console_collapsed")
      .then((value) => setCollapsed(value === "true"))
      .catch(() => undefined);
  }, []);
  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    setSetting("list_console_collapsed", next ? "true" : "false").catch(() => undefined);
  };
  return { collapsed, toggle };
}
