import { useState, type MouseEvent } from "react";
import { listBatches, type BatchWithItems, type ScriptSummary } from "../api";
import { readDependents, type ScriptDependents } from "./scriptDependents";

/** A script's menu: which script, and where the pointer was. */
export interface ScriptMenuState {
  scriptId: string;
  x: number;
  y: number;
}

/**
 * What the library page opens over itself: a script's menu, the delete
 * confirmations and the schedule editor for a script. Each is closed, or open
 * with what it shows.
 */
export function useLibraryOverlays() {
  const [menu, setMenu] = useState<ScriptMenuState | null>(null);
  const [scriptToDelete, setScriptToDelete] = useState<{ script: ScriptSummary; dependents: ScriptDependents | null } | null>(null);
  const [categoryToDelete, setCategoryToDelete] = useState<{ name: string; count: number } | null>(null);
  const [scheduleFor, setScheduleFor] = useState<{ scriptId: string; batches: BatchWithItems[] } | null>(null);
  return {
    menu,
    /** At the pointer; a further right click moves it. */
    openMenu: (event: MouseEvent, scriptId: string) => setMenu({ scriptId, x: event.clientX, y: event.clientY }),
    closeMenu: () => setMenu(null),
    scriptToDelete,
    /** Opens once it is known what goes with the script, so the question does not grow while read. */
    askDeleteScript: (script: ScriptSummary) => {
      void readDependents(script.id).then((dependents) => setScriptToDelete({ script, dependents }));
    },
    closeScriptDelete: () => setScriptToDelete(null),
    categoryToDelete,
    askDeleteCategory: (name: string, count: number) => setCategoryToDelete({ name, count }),
    closeCategoryDelete: () => setCategoryToDelete(null),
    scheduleFor,
    /** The schedule editor for a new schedule of the script; without the batches it offers none. */
    openSchedule: (scriptId: string) => {
      setMenu(null);
      listBatches()
        .catch(() => [])
        .then((batches) => setScheduleFor({ scriptId, batches }))
        .catch(() => undefined);
    },
    closeSchedule: () => setScheduleFor(null),
  };
}

export type LibraryOverlayState = ReturnType<typeof useLibraryOverlays>;
