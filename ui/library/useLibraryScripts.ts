import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  coreEvents,
  deleteCategoryScripts,
  deleteScript,
  duplicateScript,
  getScript,
  listScriptSummaries,
  renameCategory,
  reorderScripts,
  toggleFavorite,
  unsetCategory,
  updateScript,
  type ExecutionDone,
  type ExecutionStarted,
  type ScriptSummary,
} from "../api";
import { startedElsewhere } from "../execution";
import { useHostEvent } from "../platform";
import { arrivedFirstScripts, takeFirstScripts } from "./firstScripts";
import { initialLibraryScripts, scriptsReducer, type LibraryScripts, type ScriptsChange } from "./scriptsReducer";

// Records that arrived before the page's first draw are its starting state.
function startingScripts(initial: LibraryScripts): LibraryScripts {
  const early = arrivedFirstScripts();
  return early ? scriptsReducer(initial, { type: "loaded", scripts: early }) : initial;
}

export interface LibraryScriptActions {
  toggleFavorite(id: string): void;
  /** The shown scripts' ids in their new order. */
  reorder(ids: string[]): void;
  moveToCategory(script: ScriptSummary, category: string | null): void;
  duplicate(id: string): void;
  /** Resolves true when the core deleted it. */
  remove(id: string): Promise<boolean>;
  /** Resolves true when the core renamed it. */
  renameCategory(oldName: string, newName: string): Promise<boolean>;
  /** Removes the category from its scripts, or the scripts with it; resolves true when done. */
  deleteCategory(name: string, withScripts: boolean): Promise<boolean>;
  /** A run of the script was started. */
  countRun(id: string): void;
  /** An imported script: a new record at the end, or one that replaces its own. */
  imported(script: ScriptSummary, replaces: boolean): void;
  /** The whole list read again. */
  reloaded(scripts: ScriptSummary[]): void;
  /** Why the last change the user asked for was not made, in the chosen language; null once dismissed. */
  failure: string | null;
  dismissFailure(): void;
  /** Reads the whole list again, for changes made outside this page. */
  refresh(): void;
}

/**
 * The library page's copy of the script records: read once when the page is
 * shown, then changed in place after each command that succeeds. A run's end
 * reads its script again, and so does the start of a run started elsewhere
 * (the runner window, a launch file, a schedule), whose count then shows at
 * once; `refresh` reads the whole list again. A list asked for before one of
 * the page's own changes landed is read once more, so it never undoes that
 * change. A failed command changes nothing and says why
 * (`failure`).
 */
export function useLibraryScripts(): LibraryScripts & LibraryScriptActions {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(scriptsReducer, initialLibraryScripts, startingScripts);
  const [failure, setFailure] = useState<string | null>(null);
  // Read when a command fails: the language of that moment.
  const translate = useRef(t);
  useEffect(() => {
    translate.current = t;
  });
  const drawnWith = useRef(state.loading ? null : state.scripts);
  // The page's own changes so far, and whether a reading of the list is on its way.
  const ownChanges = useRef(0);
  const reading = useRef<"idle" | "reading" | "again">("idle");

  useEffect(() => {
    let active = true;
    (takeFirstScripts() ?? listScriptSummaries())
      .then((scripts) => active && scripts !== drawnWith.current && dispatch({ type: "loaded", scripts }))
      .catch((error) => {
        console.error("Failed to load scripts:", error);
        if (active) dispatch({ type: "loadFailed" });
      });
    return () => {
      active = false;
    };
  }, []);

  // A run started elsewhere is counted as it starts; the page counts its own
  // once their start is answered (countRun).
  useHostEvent<ExecutionStarted>(coreEvents.executionStarted, (started) => {
    if (!startedElsewhere(started.source)) return;
    getScript(started.scriptId)
      .then((script) => dispatch({ type: "refreshed", script }))
      .catch(() => undefined);
  });
  useHostEvent<ExecutionDone>(coreEvents.executionDone, (done) => {
    dispatch({ type: "runFinished", id: done.scriptId, status: done.status, at: new Date().toISOString() });
    getScript(done.scriptId)
      .then((script) => dispatch({ type: "refreshed", script }))
      .catch(() => undefined);
  });

  const actions = useMemo<Omit<LibraryScriptActions, "failure">>(() => {
    const failed = (log: string) => (error: unknown) => {
      console.error(log, error);
      setFailure(translate.current("script.changeFailed", { error: String(error) }));
      return false;
    };
    const own = (change: ScriptsChange) => {
      ownChanges.current++;
      dispatch(change);
    };
    const read = () => {
      reading.current = "reading";
      const before = ownChanges.current;
      listScriptSummaries()
        .then((scripts) => {
          if (reading.current === "again" || before !== ownChanges.current) {
            read();
            return;
          }
          reading.current = "idle";
          dispatch({ type: "loaded", scripts });
        })
        .catch((error) => {
          console.error("Failed to load scripts:", error);
          reading.current = "idle";
        });
    };
    return {
      toggleFavorite: (id) => {
        toggleFavorite(id)
          .then((favorite) => own({ type: "favoriteSet", id, favorite }))
          .catch(failed("Failed to toggle favorite:"));
      },
      reorder: (ids) => {
        reorderScripts(ids)
          .then(() => own({ type: "reordered", ids }))
          .catch(failed("Failed to reorder scripts:"));
      },
      moveToCategory: (script, category) => {
        // The list holds no code: the update carries the stored one, as the
        // script's page may have saved it since the list was read.
        const { id } = script;
        getScript(id)
          .then(({ name, description, code }) => updateScript({ id, name, description, code, group_name: category }))
          .then(() => own({ type: "movedToCategory", id, category }))
          .catch(failed("Failed to change group:"));
      },
      duplicate: (id) => {
        duplicateScript(id)
          .then((script) => own({ type: "added", script }))
          .catch(failed("Failed to duplicate script:"));
      },
      remove: (id) =>
        deleteScript(id)
          .then(() => {
            own({ type: "removed", id });
            return true;
          })
          .catch(failed("Failed to delete script:")),
      renameCategory: (oldName, newName) =>
        renameCategory(oldName, newName)
          .then(() => {
            own({ type: "categoryRenamed", from: oldName, to: newName });
            return true;
          })
          .catch(failed("Rename category failed:")),
      deleteCategory: (name, withScripts) =>
        (withScripts ? deleteCategoryScripts(name) : unsetCategory(name))
          .then(() => {
            own({ type: withScripts ? "categoryRemoved" : "categoryCleared", name });
            return true;
          })
          .catch(failed("Delete category failed:")),
      countRun: (id) => own({ type: "runStarted", id }),
      imported: (script, replaces) => own({ type: replaces ? "replaced" : "added", script }),
      reloaded: (scripts) => own({ type: "loaded", scripts }),
      dismissFailure: () => setFailure(null),
      refresh: () => {
        if (reading.current === "idle") read();
        else reading.current = "again";
      },
    };
  }, []);

  return { ...state, ...actions, failure };
}
