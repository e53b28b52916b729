import { Download, FileCode, Globe, LayoutGrid, List, Plus, Search } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import {
  checkPathExists,
  coreEvents,
  createScript,
  deleteCategoryScripts,
  deleteScript,
  duplicateScript,
  executeScript,
  getSetting,
  listBatches,
  listInputFields,
  listSchedules,
  listScripts,
  renameCategory,
  reorderScripts,
  setSetting,
  toggleFavorite,
  unsetCategory,
  updateScript,
  type ExecutionDone,
  type Script,
} from "../api";
import { useExecution } from "../execution";
import { describeFieldError, findMissingPaths, validatePresetDefaults } from "../fields";
import { useHostEvent } from "../platform";
import { allCategoryNames } from "./categories";
import { CannotExecuteDialog, DeleteCategoryDialog, DeleteScriptDialog, NotAvailableDialog } from "./LibraryDialogs";
import { LibrarySidebar } from "./LibrarySidebar";
import { NEW_SCRIPT_TEMPLATE, scriptsForView, viewTitleKey } from "./libraryView";
import { ScriptContextMenu } from "./ScriptContextMenu";
import { ScriptList } from "./ScriptList";
import {
  addCustomCategory,
  readCustomCategories,
  readStoredCategory,
  readStoredView,
  removeCustomCategory,
  renameCustomCategory,
  storeCategory,
  storeView,
} from "./sidebarState";
import { JobsStrip } from "./JobsStrip";

interface MenuState {
  scriptId: string;
  x: number;
  y: number;
}

type ScriptKind = "standard" | "browser";

/** The library: every script, its categories and the actions on them. */
export function LibraryPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { runningScripts, markRunning, markStopped } = useExecution();

  const [scripts, setScripts] = useState<Script[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState("");
  const [viewMode, setViewMode] = useState<"list" | "grid">("list");
  const [activeView, setActiveView] = useState(readStoredView);
  const [activeCategory, setActiveCategory] = useState(readStoredCategory);
  const [customCategories, setCustomCategories] = useState(readCustomCategories);
  const [batchCount, setBatchCount] = useState(0);
  const [scheduleCount, setScheduleCount] = useState(0);
  const [menu, setMenu] = useState<MenuState | null>(null);

  const [cannotExecute, setCannotExecute] = useState<{ scriptId: string; errors: string[] } | null>(null);
  const [scriptToDelete, setScriptToDelete] = useState<Script | null>(null);
  const [categoryToDelete, setCategoryToDelete] = useState<{ name: string; count: number } | null>(null);
  const [notAvailable, setNotAvailable] = useState(false);

  const searchBox = useRef<HTMLInputElement>(null);

  // ---- when the page is shown ----

  useEffect(() => {
    let active = true;
    listScripts()
      .then((list) => active && setScripts(list))
      .catch((error) => console.error("Failed to load scripts:", error))
      .finally(() => active && setLoading(false));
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

  useKeepLibraryInHistory();
  useSearchShortcut(searchBox);

  useHostEvent<ExecutionDone>(coreEvents.executionDone, (done) => {
    const now = new Date().toISOString();
    setScripts((list) =>
      list.map((s) =>
        s.id === done.scriptId
          ? { ...s, last_status: done.status, last_executed_at: now }
          : s,
      ),
    );
  });

  // ---- sidebar state ----

  // Kept for the next visit whichever action changed them.
  useEffect(() => storeView(activeView), [activeView]);
  useEffect(() => storeCategory(activeCategory), [activeCategory]);

  // ---- what is shown ----

  const shown = useMemo(
    () => scriptsForView(scripts, activeView, activeCategory, search),
    [scripts, activeView, activeCategory, search],
  );
  const isScriptView = activeView !== "batch" && activeView !== "schedule";
  const titleKey = viewTitleKey(activeView, activeCategory);
  const title = titleKey ? t(titleKey) : (activeCategory ?? "");

  // ---- actions ----

  const openScript = useCallback((id: string) => void navigate(`/script/${id}`), [navigate]);

  const create = useCallback(
    (kind: ScriptKind, category: string | null) => {
      const request =
        kind === "browser"
          ? { name: t("script.newBrowserScriptName"), description: "", code: "", group_name: category, script_type: "browser" }
          : { name: t("script.newScriptName"), description: "", code: NEW_SCRIPT_TEMPLATE, group_name: category };
      createScript(request)
        .then((script) => openScript(script.id))
        .catch(() => undefined);
    },
    [openScript, t],
  );

  const startRun = useCallback(
    async (scriptId: string, runtimeValues: Record<string, string | string[]>) => {
      setCannotExecute(null);
      markRunning(scriptId);
      try {
        await executeScript(scriptId, runtimeValues);
        setScripts((list) =>
          list.map((s) => (s.id === scriptId ? { ...s, execution_count: s.execution_count + 1 } : s)),
        );
      } catch (error) {
        console.error("Execution failed:", error);
        markStopped(scriptId);
      }
    },
    [markRunning, markStopped],
  );

  const prepareRun = useCallback(
    async (scriptId: string) => {
      if (runningScripts.has(scriptId)) return;
      try {
        const fields = await listInputFields(scriptId);
        const hasRuntimeFields = fields.some((f) => f.timing === "runtime");
        const presetValues: Record<string, string> = {};
        for (const field of fields) {
          if (field.timing === "preset") presetValues[field.name] = field.default_value ?? "";
        }
        const { allErrors } = validatePresetDefaults(fields);
        const missingPaths = await findMissingPaths(fields, presetValues, checkPathExists);
        const errors = [
          ...allErrors.map(describeFieldError),
          ...missingPaths.map((field) =>
            describeFieldError({ kind: "invalid_path", field, value: presetValues[field.name] }),
          ),
        ];
        if (errors.length > 0) {
          setCannotExecute({ scriptId, errors });
        } else if (hasRuntimeFields) {
          // The form that asks for the values typed at run time comes with the run views.
          setNotAvailable(true);
        } else {
          await startRun(scriptId, {});
        }
      } catch (error) {
        console.error("Failed to prepare execution:", error);
      }
    },
    [runningScripts, startRun],
  );

  // The list keeps the click from reaching the row.
  const execute = useCallback((_event: MouseEvent, id: string) => void prepareRun(id), [prepareRun]);

  const toggleFavoriteOf = useCallback((id: string) => {
    toggleFavorite(id)
      .then((favorite) => setScripts((list) => list.map((s) => (s.id === id ? { ...s, favorite } : s))))
      .catch((error) => console.error("Failed to toggle favorite:", error));
  }, []);

  const reorder = useCallback((ids: string[]) => {
    reorderScripts(ids)
      .then(() =>
        setScripts((list) =>
          list.map((s) => {
            const position = ids.indexOf(s.id);
            return position >= 0 ? { ...s, sort_order: position } : s;
          }),
        ),
      )
      .catch((error) => console.error("Failed to reorder scripts:", error));
  }, []);

  const openMenu = useCallback((event: MouseEvent, id: string) => {
    setMenu({ scriptId: id, x: event.clientX, y: event.clientY });
  }, []);

  const moveToCategory = useCallback(
    (script: Script, category: string | null) => {
      setMenu(null);
      updateScript({
        id: script.id,
        name: script.name,
        description: script.description,
        code: script.code,
        group_name: category,
      })
        .then(() =>
          setScripts((list) => list.map((s) => (s.id === script.id ? { ...s, group_name: category } : s))),
        )
        .catch((error) => console.error("Failed to change group:", error));
    },
    [],
  );

  const duplicate = useCallback((id: string) => {
    duplicateScript(id)
      .then((copy) => setScripts((list) => [...list, copy]))
      .catch(() => undefined);
  }, []);

  const confirmDeleteScript = useCallback((script: Script) => {
    setScriptToDelete(null);
    deleteScript(script.id)
      .then(() => setScripts((list) => list.filter((s) => s.id !== script.id)))
      .catch((error) => console.error("Failed to delete script:", error));
  }, []);

  // ---- category actions of the sidebar ----

  const addCategory = useCallback((name: string) => {
    setCustomCategories((list) => addCustomCategory(list, name));
  }, []);

  const renameCategoryTo = useCallback(
    (oldName: string, newName: string) => {
      const name = newName.trim();
      if (name === "" || name === oldName) return;
      renameCategory(oldName, name)
        .then(() => {
          setScripts((list) => list.map((s) => (s.group_name === oldName ? { ...s, group_name: name } : s)));
          setCustomCategories((list) => renameCustomCategory(list, oldName, name));
          setActiveCategory((selected) => (selected === oldName ? name : selected));
        })
        .catch((error) => console.error("Rename category failed:", error));
    },
    [],
  );

  const askDeleteCategory = useCallback(
    (name: string) => {
      setCategoryToDelete({ name, count: scripts.filter((s) => s.group_name === name).length });
    },
    [scripts],
  );

  const deleteCategory = useCallback((name: string, withScripts: boolean) => {
    setCategoryToDelete(null);
    const done = () => {
      setCustomCategories((list) => removeCustomCategory(list, name));
      setActiveCategory((selected) => (selected === name ? null : selected));
    };
    const request = withScripts
      ? deleteCategoryScripts(name).then(() =>
          setScripts((list) => list.filter((s) => s.group_name !== name)),
        )
      : unsetCategory(name).then(() =>
          setScripts((list) => list.map((s) => (s.group_name === name ? { ...s, group_name: null } : s))),
        );
    request.then(done).catch((error) => console.error("Delete category failed:", error));
  }, []);

  // Export, import, shortcuts and schedules come with their own views.
  const showNotAvailable = useCallback(() => setNotAvailable(true), []);

  // ---- jobs strip ----

  const [stripCollapsed, setStripCollapsed] = useState(false);
  useEffect(() => {
    getSetting("list_console_collapsed")
      .then((value) => setStripCollapsed(value === "true"))
      .catch(() => undefined);
  }, []);
  const toggleStrip = () => {
    const next = !stripCollapsed;
    setStripCollapsed(next);
    setSetting("list_console_collapsed", next ? "true" : "false").catch(() => undefined);
  };

  // ---- drawing ----

  const menuScript = menu ? scripts.find((s) => s.id === menu.scriptId) : undefined;

  let content;
  if (loading) {
    content = <p className="p-6 text-sm text-foreground-muted">{t("common.loading")}</p>;
  } else if (activeView === "browser" && shown.length === 0 && search === "") {
    content = (
      <EmptyState icon={<Globe size={48} />} text={t("script.noBrowserScripts")}>
        <CreateFirstButton onClick={() => create("browser", activeCategory)} />
      </EmptyState>
    );
  } else if (!isScriptView) {
    content = <p className="p-6 text-sm text-foreground-muted">{t("placeholder.notAvailable")}</p>;
  } else if (activeView !== "browser" && shown.length === 0 && search === "") {
    const libraryEmpty = scripts.length === 0;
    content = (
      <EmptyState
        icon={<FileCode size={48} />}
        text={t(libraryEmpty ? "script.noScripts" : "script.noMatchingScripts")}
      >
        {libraryEmpty && <CreateFirstButton onClick={() => create("standard", activeCategory)} />}
      </EmptyState>
    );
  } else {
    content = (
      <ScriptList
        scripts={shown}
        runningScripts={runningScripts}
        viewMode={viewMode}
        onExecute={execute}
        onEdit={openScript}
        onToggleFavorite={toggleFavoriteOf}
        onContextMenu={openMenu}
        onReorder={reorder}
      />
    );
  }

  const createLabel =
    activeView === "batch" ? t("batch.createNew") : activeView === "schedule" ? t("schedule.new") : t("script.createNew");
  const onCreate = () => {
    if (activeView === "browser") create("browser", activeCategory);
    else if (isScriptView) create("standard", activeCategory);
    else showNotAvailable();
  };

  return (
    <div className="flex h-full min-h-0">
      <LibrarySidebar
        scripts={scripts}
        activeView={activeView}
        activeCategory={activeCategory}
        customCategories={customCategories}
        batchCount={batchCount}
        scheduleCount={scheduleCount}
        onViewChange={setActiveView}
        onCategoryChange={setActiveCategory}
        onCategoryAdd={addCategory}
        onCategoryRename={renameCategoryTo}
        onCategoryDelete={askDeleteCategory}
        onCategoryExport={showNotAvailable}
        onCategoryCreateScript={(name) => create("standard", name)}
      />
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-center gap-2 border-b border-border px-4 py-2">
          <div className="relative w-72">
            <Search size={14} className="pointer-events-none absolute top-1/2 left-2.5 -translate-y-1/2 text-foreground-subtle" />
            <input
              ref={searchBox}
              type="text"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder={`${t("script.searchPlaceholder")}  Ctrl+K`}
              aria-label={t("script.searchPlaceholder")}
              className="w-full rounded-md border border-border bg-surface-100 py-1.5 pr-2 pl-8 text-sm text-foreground outline-none focus:border-brand"
            />
          </div>
          {activeView !== "batch" && (
            <div className="flex rounded-md border border-border">
              <ModeButton active={viewMode === "list"} label={t("script.listView")} onClick={() => setViewMode("list")}>
                <List size={15} />
              </ModeButton>
              <ModeButton active={viewMode === "grid"} label={t("script.gridView")} onClick={() => setViewMode("grid")}>
                <LayoutGrid size={15} />
              </ModeButton>
            </div>
          )}
          <div className="flex-1" />
          <button
            type="button"
            onClick={showNotAvailable}
            className="flex items-center gap-1.5 rounded-md border border-border px-3 py-1.5 text-sm text-foreground hover:bg-surface-200"
          >
            <Download size={15} />
            {t("script.import")}
          </button>
          <PrimaryButton onClick={onCreate}>{createLabel}</PrimaryButton>
        </div>
        <div className="flex items-baseline gap-2 px-4 pt-3 pb-2">
          <h1 className="text-base font-semibold text-foreground">{title}</h1>
          {isScriptView && (
            <span className="text-xs text-foreground-muted">{t("script.scriptCount", { count: shown.length })}</span>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-auto">{content}</div>
        <JobsStrip collapsed={stripCollapsed} onToggleCollapsed={toggleStrip} />
      </div>

      {menu && menuScript && (
        <ScriptContextMenu
          // A right click elsewhere opens a fresh menu, its sub-list closed.
          key={`${menu.scriptId}:${menu.x}:${menu.y}`}
          script={menuScript}
          x={menu.x}
          y={menu.y}
          categories={allCategoryNames(scripts, customCategories)}
          onClose={() => setMenu(null)}
          onExecute={() => {
            setMenu(null);
            void prepareRun(menuScript.id);
          }}
          onEdit={() => {
            setMenu(null);
            openScript(menuScript.id);
          }}
          onDuplicate={() => {
            setMenu(null);
            duplicate(menuScript.id);
          }}
          onUnavailable={() => {
            setMenu(null);
            showNotAvailable();
          }}
          onMoveTo={(category) => moveToCategory(menuScript, category)}
          onDelete={() => {
            setMenu(null);
            setScriptToDelete(menuScript);
          }}
        />
      )}

      {cannotExecute && (
        <CannotExecuteDialog
          errors={cannotExecute.errors}
          onEdit={() => {
            const id = cannotExecute.scriptId;
            setCannotExecute(null);
            openScript(id);
          }}
          onCancel={() => setCannotExecute(null)}
        />
      )}
      {scriptToDelete && (
        <DeleteScriptDialog
          name={scriptToDelete.name}
          onDelete={() => confirmDeleteScript(scriptToDelete)}
          onCancel={() => setScriptToDelete(null)}
        />
      )}
      {categoryToDelete && (
        <DeleteCategoryDialog
          name={categoryToDelete.name}
          count={categoryToDelete.count}
          onKeepScripts={() => deleteCategory(categoryToDelete.name, false)}
          onDeleteScripts={() => deleteCategory(categoryToDelete.name, true)}
          onCancel={() => setCategoryToDelete(null)}
        />
      )}
      {notAvailable && <NotAvailableDialog onClose={() => setNotAvailable(false)} />}
    </div>
  );
}

function ModeButton({
  active,
  label,
  onClick,
  children,
}: {
  active: boolean;
  label: string;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      onClick={onClick}
      className={`px-2 py-1.5 ${active ? "bg-surface-300 text-foreground" : "text-foreground-muted hover:text-foreground"}`}
    >
      {children}
    </button>
  );
}

function EmptyState({ icon, text, children }: { icon: React.ReactNode; text: string; children?: React.ReactNode }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-foreground-subtle">
      {icon}
      <p className="text-sm text-foreground-muted">{text}</p>
      {children}
    </div>
  );
}

function CreateFirstButton({ onClick }: { onClick: () => void }) {
  const { t } = useTranslation();
  return <PrimaryButton onClick={onClick}>{t("script.createFirst")}</PrimaryButton>;
}

/** A button that makes something new. */
function PrimaryButton({ onClick, children }: { onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex items-center gap-1.5 rounded-md bg-brand px-3 py-1.5 text-sm font-medium text-white hover:bg-brand-dark"
    >
      <Plus size={15} />
      {children}
    </button>
  );
}

// Going back in the web view's history must never leave the library: the page
// keeps a copy of its own entry on top, and puts it back after every move.
function useKeepLibraryInHistory() {
  useEffect(() => {
    const keep = () => window.history.pushState(window.history.state, "", window.location.href);
    keep();
    window.addEventListener("popstate", keep);
    return () => window.removeEventListener("popstate", keep);
  }, []);
}

// Ctrl+K or Cmd+K anywhere goes to the search box.
function useSearchShortcut(searchBox: React.RefObject<HTMLInputElement | null>) {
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
