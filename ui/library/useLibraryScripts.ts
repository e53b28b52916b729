import { useEffect, useMemo, useReducer, useRef } from "react";
import {
  coreEvents,
  deleteCategoryScripts,
  deleteScript,
  duplicateScript,
  listScripts,
  renameCategory,
  reorderScripts,
  toggleFavorite,
  unsetCategory,
  updateScript,
  type ExecutionDone,
  type Script,
} from "../api";
import { useHostEvent } from "../platform";
import { arrivedFirstScripts, takeFirstScripts } from "./firstScripts";
import { initialLibraryScripts, scriptsReducer, type LibraryScripts } from "./scriptsReducer";

// Records that arrived before the page's first draw are its starting state.
function startingScripts(initial: LibraryScripts): LibraryScripts {
  const early = arrivedFirstScripts();
  return early ? scriptsReducer(initial, { type: "loaded", scripts: early }) : initial;
}

export interface LibraryScriptActions {
  toggleFavorite(id: string): void;
  /** The shown scripts' ids in their new order. */
  reorder(ids: string[]): void;
  moveToCategory(script: Script, category: string | null): void;
  duplicate(id: string): void;
  remove(id: string): void;
  /** Resolves true when the core renamed it. */
  renameCategory(oldName: string, newName: string): Promise<boolean>;
  /** Removes the category from its scripts, or the scripts with it; resolves true when done. */
  deleteCategory(name: string, withScripts: boolean): Promise<boolean>;
  /** A run of the script was started. */
  countRun(id: string): void;
  /** An imported script: a new record at the end, or one that replaces its own. */
  imported(script: Script, replaces: boolean): void;
  /** The whole list read again. */
  reloaded(scripts: Script[]): void;
}

/**
 * The library page's copy of the script records: read once when the page is
 * shown, then changed in place after each command that succeeds and at the
 * end of every run. Failures go to the console and change nothing.
 */
export function useLibraryScripts(): LibraryScripts & LibraryScriptActions {
  const [state, dispatch] = useReducer(scriptsReducer, initialLibraryScripts, startingScripts);
  const drawnWith = useRef(state.loading ? null : state.scripts);

  useEffect(() => {
    let active = true;
    (takeFirstScripts() ?? listScripts())
      .then((scripts) => active && scripts !== drawnWith.current && dispatch({ type: "loaded", scripts }))
      .catch((error) => {
        console.error("Failed to load scripts:", error);
        if (active) dispatch({ type: "loadFailed" });
      });
    return () => {
      active = false;
    };
  }, []);

  useHostEvent<ExecutionDone>(coreEvents.executionDone, (done) =>
    dispatch({ type: "runFinished", id: done.scriptId, status: done.status, at: new Date().toISOString() }),
  );

  const actions = useMemo<LibraryScriptActions>(
    () => ({
      toggleFavorite: (id) => {
        toggleFavorite(id)
          .then((favorite) => dispatch({ type: "favoriteSet", id, favorite }))
          .catch((error) => console.error("Failed to toggle favorite:", error));
      },
      reorder: (ids) => {
        reorderScripts(ids)
          .then(() => dispatch({ type: "reordered", ids }))
          .catch((error) => console.error("Failed to reorder scripts:", error));
      },
      moveToCategory: (script, category) => {
        const { id, name, description, code } = script;
        updateScript({ id, name, description, code, group_name: category })
          .then(() => dispatch({ type: "movedToCategory", id, category }))
          .catch((error) => console.error("Failed to change group:", error));
      },
      duplicate: (id) => {
        duplicateScript(id)
          .then((script) => dispatch({ type: "added", script }))
          .catch(() => undefined);
      },
      remove: (id) => {
        deleteScript(id)
          .then(() => dispatch({ type: "removed", id }))
          .catch((error) => console.error("Failed to delete script:", error));
      },
      renameCategory: (oldName, newName) =>
        renameCategory(oldName, newName)
          .then(() => {
            dispatch({ type: "categoryRenamed", from: oldName, to: newName });
            return true;
          })
          .catch((error) => {
            console.error("Rename category failed:", error);
            return false;
          }),
      deleteCategory: (name, withScripts) =>
        (withScripts ? deleteCategoryScripts(name) : unsetCategory(name))
          .then(() => {
            dispatch({ type: withScripts ? "categoryRemoved" : "categoryCleared", name });
            return true;
          })
          .catch((error) => {
            console.error("Delete category failed:", error);
            return false;
          }),
      countRun: (id) => dispatch({ type: "runStarted", id }),
      imported: (script, replaces) => dispatch({ type: replaces ? "replaced" : "added", script }),
      reloaded: (scripts) => dispatch({ type: "loaded", scripts }),
    }),
    [],
  );

  return { ...state, ...actions };
}
