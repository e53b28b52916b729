import type { CreateScriptRequest, ScriptSummary } from "../api";
import type { TextKey } from "../i18n";

/** The code a new standard script starts with. */
export const NEW_SCRIPT_TEMPLATE = [
  "import sys",
  "import json",
  "",
  'with open(sys.argv[1], encoding="utf-8") as f:',
  "    inputs = json.load(f)",
  "",
  "# ここに処理を書く",
  "",
  'print("完了")',
].join("\n");

export type ScriptKind = "standard" | "browser";

/**
 * What a new script is made of: a browser script starts empty, a standard one
 * from the template; the core makes a script "standard" when no type is sent.
 */
export function newScriptRequest(kind: ScriptKind, category: string | null, name: string): CreateScriptRequest {
  return kind === "browser"
    ? { name, description: "", code: "", group_name: category, script_type: "browser" }
    : { name, description: "", code: NEW_SCRIPT_TEMPLATE, group_name: category };
}

const RECENT_COUNT = 10;

/**
 * What a search looks in: the name and the description, lower-cased. The line
 * break between them keeps a search from matching the end of one and the
 * start of the other, and a search box holds no line breaks.
 */
export function searchKey(script: ScriptSummary): string {
  return `${script.name}\n${script.description}`.toLowerCase();
}

/** Each script's search key, made once per list rather than once per keystroke. */
export function searchKeys(scripts: readonly ScriptSummary[]): (script: ScriptSummary) => string {
  const keys = new Map<ScriptSummary, string>();
  for (const script of scripts) keys.set(script, searchKey(script));
  return (script) => keys.get(script) ?? searchKey(script);
}

/**
 * The scripts a script view shows, before the list sorts them: the view's
 * selection, then the search over name and description (through `keyOf`).
 */
export function scriptsForView(
  scripts: readonly ScriptSummary[],
  view: string,
  category: string | null,
  search: string,
  keyOf: (script: ScriptSummary) => string = searchKey,
): ScriptSummary[] {
  let shown: ScriptSummary[];
  if (view === "browser") {
    shown = scripts.filter((s) => s.script_type === "browser");
  } else if (view === "recent") {
    // Stable, so scripts updated at the same moment keep the library's order.
    shown = [...scripts]
      .sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0))
      .slice(0, RECENT_COUNT);
  } else if (view === "all" && category !== null) {
    shown = scripts.filter((s) => s.group_name === category);
  } else if (view === "favorites") {
    shown = scripts.filter((s) => s.favorite);
  } else {
    shown = [...scripts];
  }
  if (search.trim() !== "") {
    const needle = search.toLowerCase();
    shown = shown.filter((s) => keyOf(s).includes(needle));
  }
  return shown;
}

/** The catalogue key of a view's name in the title row; null for the category's own name. */
export function viewTitleKey(view: string, category: string | null): TextKey | null {
  switch (view) {
    case "favorites":
      return "sidebar.favorites";
    case "recent":
      return "sidebar.recent";
    case "browser":
      return "sidebar.browser";
    case "batch":
      return "sidebar.batch";
    case "schedule":
      return "sidebar.schedule";
    default:
      return category === null ? "sidebar.allScripts" : null;
  }
}
