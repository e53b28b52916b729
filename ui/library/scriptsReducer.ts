// Every change the library page makes to its copy of the script records. Each
// is applied to the list as it is when the change arrives, so answers that come
// back in any order do not undo each other.
import type { ScriptSummary } from "../api";

export interface LibraryScripts {
  scripts: ScriptSummary[];
  /** Until the first list has come, or failed to. */
  loading: boolean;
}

export type ScriptsChange =
  | { type: "loaded"; scripts: ScriptSummary[] }
  | { type: "loadFailed" }
  /** A run ended: its result, and when the page heard of it. */
  | { type: "runFinished"; id: string; status: string; at: string }
  /** A run was started: one more execution. */
  | { type: "runStarted"; id: string }
  | { type: "favoriteSet"; id: string; favorite: boolean }
  /** The shown scripts in their new order; the others keep their places. */
  | { type: "reordered"; ids: string[] }
  | { type: "movedToCategory"; id: string; category: string | null }
  /** A new record, at the end. */
  | { type: "added"; script: ScriptSummary }
  /** A record changed elsewhere, in its place. */
  | { type: "replaced"; script: ScriptSummary }
  /** A record as the core has it now: in its place, or at the end when the page did not have it. */
  | { type: "refreshed"; script: ScriptSummary }
  | { type: "removed"; id: string }
  | { type: "categoryRenamed"; from: string; to: string }
  /** The category's scripts have none any more. */
  | { type: "categoryCleared"; name: string }
  /** The category's scripts are gone. */
  | { type: "categoryRemoved"; name: string };

export const initialLibraryScripts: LibraryScripts = { scripts: [], loading: true };

const patch = (scripts: ScriptSummary[], id: string, change: Partial<ScriptSummary>) =>
  scripts.map((script) => (script.id === id ? { ...script, ...change } : script));

function changedScripts(scripts: ScriptSummary[], change: ScriptsChange): ScriptSummary[] {
  switch (change.type) {
    case "loaded":
      return change.scripts;
    case "loadFailed":
      return scripts;
    case "runFinished":
      return patch(scripts, change.id, { last_status: change.status, last_executed_at: change.at });
    case "runStarted":
      return scripts.map((s) => (s.id === change.id ? { ...s, execution_count: s.execution_count + 1 } : s));
    case "favoriteSet":
      return patch(scripts, change.id, { favorite: change.favorite });
    case "reordered":
      return scripts.map((script) => {
        const position = change.ids.indexOf(script.id);
        return position >= 0 ? { ...script, sort_order: position } : script;
      });
    case "movedToCategory":
      return patch(scripts, change.id, { group_name: change.category });
    case "added":
      return [...scripts, change.script];
    case "replaced":
      return scripts.map((script) => (script.id === change.script.id ? change.script : script));
    case "refreshed":
      return scripts.some((script) => script.id === change.script.id)
        ? scripts.map((script) => (script.id === change.script.id ? change.script : script))
        : [...scripts, change.script];
    case "removed":
      return scripts.filter((script) => script.id !== change.id);
    case "categoryRenamed":
      return scripts.map((s) => (s.group_name === change.from ? { ...s, group_name: change.to } : s));
    case "categoryCleared":
      return scripts.map((s) => (s.group_name === change.name ? { ...s, group_name: null } : s));
    case "categoryRemoved":
      return scripts.filter((script) => script.group_name !== change.name);
  }
}

export function scriptsReducer(state: LibraryScripts, change: ScriptsChange): LibraryScripts {
  const loading = state.loading && change.type !== "loaded" && change.type !== "loadFailed";
  return { scripts: changedScripts(state.scripts, change), loading };
}
