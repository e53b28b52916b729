import { useTranslation } from "react-i18next";
import { allCategoryNames } from "./categories";
import { createShortcut } from "./createShortcut";
import { CannotExecuteDialog, DeleteCategoryDialog, DeleteScriptDialog, RunFailedDialog } from "./LibraryDialogs";
import { ScheduleEditor } from "./schedule/ScheduleEditor";
import { ScriptContextMenu } from "./ScriptContextMenu";
import type { LibraryOverlayState } from "./useLibraryOverlays";
import type { LibraryScripts } from "./scriptsReducer";
import type { LibraryScriptActions } from "./useLibraryScripts";
import { RuntimeInputModal } from "../execution/RuntimeInputModal";
import type { ScriptRun } from "./useScriptRun";

export interface LibraryOverlaysProps {
  overlays: LibraryOverlayState;
  library: LibraryScripts & LibraryScriptActions;
  customCategories: string[];
  runs: ScriptRun;
  openScript: (id: string) => void;
  deleteCategory: (name: string, withScripts: boolean) => void;
  exportScript: (id: string) => void;
  /** A schedule was saved from a script's menu, or schedules went with a deleted script. */
  schedulesChanged: () => void;
  /** A launch file was written there. */
  shortcutSaved: (path: string) => void;
}

/** The library's script menu and dialogs. */
export function LibraryOverlays(props: LibraryOverlaysProps) {
  const { overlays, library, customCategories, runs, openScript, deleteCategory } = props;
  const { menu, scriptToDelete, categoryToDelete } = overlays;
  const { blocked } = runs;
  const { t } = useTranslation();
  const menuScript = menu ? library.scripts.find((script) => script.id === menu.scriptId) : undefined;
  return (
    <>
      {menu && menuScript && (
        <ScriptContextMenu
          // A right click elsewhere opens a fresh menu, its sub-list closed.
          key={`${menu.scriptId}:${menu.x}:${menu.y}`}
          script={menuScript}
          x={menu.x}
          y={menu.y}
          categories={allCategoryNames(library.scripts, customCategories)}
          onClose={overlays.closeMenu}
          running={runs.isRunning(menuScript.id)}
          onExecute={() => runs.run(menuScript.id)}
          onStop={() => runs.stop(menuScript.id)}
          onEdit={() => openScript(menuScript.id)}
          onDuplicate={() => library.duplicate(menuScript.id)}
          onCreateShortcut={() => void createShortcut(menuScript).then((path) => path !== null && props.shortcutSaved(path))}
          onExport={() => {
            overlays.closeMenu();
            props.exportScript(menuScript.id);
          }}
          onSetSchedule={() => overlays.openSchedule(menuScript.id)}
          onMoveTo={(category) => {
            overlays.closeMenu();
            library.moveToCategory(menuScript, category);
          }}
          onDelete={() => overlays.askDeleteScript(menuScript)}
        />
      )}
      {blocked && (
        <CannotExecuteDialog
          errors={blocked.errors}
          onEdit={() => {
            runs.dismissBlocked();
            openScript(blocked.scriptId);
          }}
          onCancel={runs.dismissBlocked}
        />
      )}
      {runs.startFailure !== null && (
        <RunFailedDialog message={runs.startFailure} onClose={runs.dismissStartFailure} />
      )}
      {library.failure !== null && (
        <RunFailedDialog title={t("script.changeNotMade")} message={library.failure} onClose={library.dismissFailure} />
      )}
      {runs.asking && (
        <RuntimeInputModal scriptId={runs.asking} onSubmit={runs.submitRuntime} onCancel={runs.cancelRuntime} />
      )}
      {scriptToDelete && (
        <DeleteScriptDialog
          name={scriptToDelete.script.name}
          dependents={scriptToDelete.dependents}
          onDelete={() => {
            overlays.closeScriptDelete();
            void library.remove(scriptToDelete.script.id).then((done) => done && props.schedulesChanged());
          }}
          onCancel={overlays.closeScriptDelete}
        />
      )}
      {categoryToDelete && (
        <DeleteCategoryDialog
          name={categoryToDelete.name}
          count={categoryToDelete.count}
          onKeepScripts={() => deleteCategory(categoryToDelete.name, false)}
          onDeleteScripts={() => deleteCategory(categoryToDelete.name, true)}
          onCancel={overlays.closeCategoryDelete}
        />
      )}
      {overlays.scheduleFor && (
        <ScheduleEditor
          schedule={null}
          defaultScriptId={overlays.scheduleFor.scriptId}
          scripts={library.scripts}
          batches={overlays.scheduleFor.batches}
          onSaved={() => {
            overlays.closeSchedule();
            props.schedulesChanged();
          }}
          onCancel={overlays.closeSchedule}
        />
      )}
    </>
  );
}
