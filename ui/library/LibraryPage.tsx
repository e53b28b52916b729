import { useCallback, useDeferredValue, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { createScript } from "../api";
import { fileOf, SavedNotice, type SavedFile } from "../common/SavedNotice";
import { useRuns } from "../execution";
import { ExchangeDialogs } from "../exchange/ExchangeDialogs";
import type { ImportEffect } from "../exchange/importFlow";
import { useExchange } from "../exchange/useExchange";
import { JobsStrip } from "./JobsStrip";
import { LibraryContent } from "./LibraryContent";
import { LibraryOverlays } from "./LibraryOverlays";
import {
  useKeepLibraryInHistory,
  useOutsideChanges,
  useSearchShortcut,
  useStripCollapsed,
  useWorkflowCounts,
} from "./libraryPageHooks";
import { LibrarySidebar } from "./LibrarySidebar";
import { LibraryToolbar, type ViewMode } from "./LibraryToolbar";
import { newScriptRequest, scriptsForView, searchKeys, type ScriptKind } from "./libraryView";
import { useLibraryOverlays } from "./useLibraryOverlays";
import { useLibraryScripts } from "./useLibraryScripts";
import { useScriptRun } from "./useScriptRun";
import { useSidebarSelection } from "./useSidebarSelection";

/** The library: every script, its categories and the actions on them. */
export function LibraryPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { runningScripts } = useRuns();
  const library = useLibraryScripts();
  const { scripts } = library;
  const counts = useWorkflowCounts();
  const selection = useSidebarSelection();
  const { activeView, activeCategory } = selection;
  const strip = useStripCollapsed();
  const overlays = useLibraryOverlays();
  const runs = useScriptRun(library.countRun, (id) => scripts.find((script) => script.id === id));
  const [search, setSearch] = useState("");
  const [viewMode, setViewMode] = useState<ViewMode>("list");
  const [batchFilter, setBatchFilter] = useState("");
  const [batchGroups, setBatchGroups] = useState<string[]>([]);
  // Each press of the create button in the batch or schedule view opens its editor.
  const [batchCreates, setBatchCreates] = useState(0);
  const [scheduleCreates, setScheduleCreates] = useState(0);
  const searchBox = useRef<HTMLInputElement>(null);
  // The file an export or "Create Shortcut" just wrote, named on screen.
  const [saved, setSaved] = useState<SavedFile | null>(null);
  const fileSaved = (kind: "export" | "shortcut", path: string) =>
    setSaved({ message: t(kind === "export" ? "script.exportSaved" : "script.shortcutSaved", { file: fileOf(path) }), path });
  const exchange = useExchange(
    scripts,
    (effect: ImportEffect) => {
      if (effect.kind !== "reloaded") library.imported(effect.script, effect.kind === "replaced");
      else {
        library.reloaded(effect.scripts);
        if (effect.category !== null) selection.addCategory(effect.category);
      }
    },
    (path) => fileSaved("export", path),
  );

  useKeepLibraryInHistory();
  useSearchShortcut(searchBox);
  useOutsideChanges(() => {
    library.refresh();
    counts.reloadScheduleCount();
  });

  // The box shows each key at once; the list follows when React has time,
  // and a newer keystroke drops a filtering not yet drawn.
  const deferredSearch = useDeferredValue(search);
  const keyOf = useMemo(() => searchKeys(scripts), [scripts]);
  const shown = useMemo(
    () => scriptsForView(scripts, activeView, activeCategory, deferredSearch, keyOf),
    [scripts, activeView, activeCategory, deferredSearch, keyOf],
  );

  const openScript = (id: string) => void navigate(`/script/${id}`);

  // The list's handlers keep their identity across renders, so that a
  // keystroke in the search box does not draw the list again before its
  // filtered scripts are ready; they call the latest page's actions.
  const latest = useRef({ runOrStop: runs.runOrStop, openScript, openMenu: overlays.openMenu });
  useLayoutEffect(() => {
    latest.current = { runOrStop: runs.runOrStop, openScript, openMenu: overlays.openMenu };
  });
  const runFromList = useCallback((_event: MouseEvent, id: string) => latest.current.runOrStop(id), []);
  const openFromList = useCallback((id: string) => latest.current.openScript(id), []);
  const menuFromList = useCallback((event: MouseEvent, id: string) => latest.current.openMenu(event, id), []);

  // The new script's page opens at once; a failure changes nothing.
  const create = (kind: ScriptKind, category: string | null) => {
    const name = t(kind === "browser" ? "script.newBrowserScriptName" : "script.newScriptName");
    createScript(newScriptRequest(kind, category, name))
      .then((script) => openScript(script.id))
      .catch(() => undefined);
  };
  const createForView = () => {
    if (activeView === "browser") create("browser", activeCategory);
    else if (activeView === "batch") setBatchCreates((count) => count + 1);
    else if (activeView === "schedule") setScheduleCreates((count) => count + 1);
    else create("standard", activeCategory);
  };

  const renameCategory = (oldName: string, newName: string) => {
    const name = newName.trim();
    if (name === "" || name === oldName) return;
    void library.renameCategory(oldName, name).then((done) => done && selection.categoryRenamed(oldName, name));
  };
  const deleteCategory = (name: string, withScripts: boolean) => {
    overlays.closeCategoryDelete();
    void library.deleteCategory(name, withScripts).then((done) => {
      if (!done) return;
      selection.categoryDeleted(name);
      // The scripts' schedules went with them.
      if (withScripts) counts.reloadScheduleCount();
    });
  };

  // A deleted batch takes its schedules with it.
  const { setBatchCount, reloadScheduleCount } = counts;
  const batchCountChanged = useCallback(
    (count: number) => {
      setBatchCount(count);
      reloadScheduleCount();
    },
    [setBatchCount, reloadScheduleCount],
  );

  return (
    <div className="flex h-full min-h-0">
      <LibrarySidebar
        scripts={scripts}
        activeView={activeView}
        activeCategory={activeCategory}
        customCategories={selection.customCategories}
        batchCount={counts.batchCount}
        scheduleCount={counts.scheduleCount}
        onViewChange={selection.setActiveView}
        onCategoryChange={selection.setActiveCategory}
        onCategoryAdd={selection.addCategory}
        onCategoryRename={renameCategory}
        onCategoryDelete={(name) =>
          overlays.askDeleteCategory(name, scripts.filter((script) => script.group_name === name).length)
        }
        onCategoryExport={exchange.exportCategory}
        onCategoryCreateScript={(name) => create("standard", name)}
      />
      <div className="flex min-w-0 flex-1 flex-col">
        <LibraryToolbar
          activeView={activeView}
          search={search}
          onSearchChange={setSearch}
          searchBox={searchBox}
          viewMode={viewMode}
          onViewModeChange={setViewMode}
          onImport={exchange.startImport}
          onCreate={createForView}
          batchGroups={batchGroups}
          batchFilter={batchFilter}
          onBatchFilterChange={setBatchFilter}
        />
        <LibraryContent
          loading={library.loading}
          scripts={scripts}
          shown={shown}
          activeView={activeView}
          activeCategory={activeCategory}
          search={deferredSearch}
          onCreate={(kind) => create(kind, activeCategory)}
          runningScripts={runningScripts}
          viewMode={viewMode}
          // The list keeps the click from reaching the row; a running script's button stops it.
          onExecute={runFromList}
          onEdit={openFromList}
          onToggleFavorite={library.toggleFavorite}
          onContextMenu={menuFromList}
          onReorder={library.reorder}
          workflow={{
            batchFilter,
            onBatchGroupsChange: setBatchGroups,
            onBatchCountChange: batchCountChanged,
            batchCreates,
            onScheduleCountChange: counts.setScheduleCount,
            scheduleCreates,
          }}
        />
        <JobsStrip collapsed={strip.collapsed} onToggleCollapsed={strip.toggle} />
      </div>
      <LibraryOverlays
        overlays={overlays}
        library={library}
        customCategories={selection.customCategories}
        runs={runs}
        openScript={openScript}
        deleteCategory={deleteCategory}
        exportScript={exchange.exportScript}
        schedulesChanged={counts.reloadScheduleCount}
        shortcutSaved={(path) => fileSaved("shortcut", path)}
      />
      <ExchangeDialogs exchange={exchange} />
      {saved && <SavedNotice key={saved.path} saved={saved} onClose={() => setSaved(null)} />}
    </div>
  );
}
