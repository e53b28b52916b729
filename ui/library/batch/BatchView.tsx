import { Folder, Link2, Pencil, Play, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  createBatch,
  deleteBatch,
  listBatches,
  updateBatch,
  type BatchWithItems,
  type SaveBatchRequest,
  type ScriptSummary,
} from "../../api";
import { useRuns } from "../../execution";
import { ContextMenu, MenuDivider, MenuItem } from "../ContextMenu";
import { ConfirmDialog } from "../../common/ConfirmDialog";
import { nameInSentence } from "../nameText";
import { PrimaryButton } from "../PrimaryButton";
import { CategoryChoices } from "../ScriptContextMenu";
import { useCreateTrigger } from "../useCreateTrigger";
import { BatchEditor } from "./BatchEditor";
import { batchCategories, menuCategories } from "./batchList";
import { BatchHeader, BatchRow } from "./BatchRow";
import { BatchRuntimeInputs } from "./BatchRuntimeInputs";
import { useBatchRun } from "./useBatchRun";

export interface BatchViewProps {
  scripts: ScriptSummary[];
  /** A category name, or empty for all. */
  filterCategory: string;
  onGroupsChange: (groups: string[]) => void;
  /** The number of all batches, whatever the filter. */
  onCountChange: (count: number) => void;
  /** The page's create counter for this view. */
  createTrigger: number;
}

interface BatchMenu {
  batchId: string;
  x: number;
  y: number;
}

/** The user's batches ("sets"): list, menu, editor, runs and deletion. */
export function BatchView({ scripts, filterCategory, onGroupsChange, onCountChange, createTrigger }: BatchViewProps) {
  const { t } = useTranslation();
  const { batchProgress } = useRuns();
  const [batches, setBatches] = useState<BatchWithItems[]>([]);
  const [editor, setEditor] = useState<"new" | BatchWithItems | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  // Why the last move to a category or deletion was not made.
  const [changeFailure, setChangeFailure] = useState<string | null>(null);
  const changeFailed = (error: unknown) => {
    console.error("Failed to change batch:", error);
    setChangeFailure(t("script.changeFailed", { error: String(error) }));
  };
  const openEditor = (target: "new" | BatchWithItems | null) => {
    setSaveError(null);
    setEditor(target);
  };
  const [toDelete, setToDelete] = useState<BatchWithItems | null>(null);
  const [menu, setMenu] = useState<BatchMenu | null>(null);

  const reload = useCallback(() => {
    listBatches()
      .then(setBatches)
      .catch(() => undefined);
  }, []);
  useEffect(reload, [reload]);
  const runs = useBatchRun(reload);
  useCreateTrigger(createTrigger, () => openEditor("new"));

  const groups = useMemo(() => batchCategories(batches), [batches]);
  const groupsKey = groups.join("\n");
  useEffect(() => onGroupsChange(groupsKey === "" ? [] : groupsKey.split("\n")), [groupsKey, onGroupsChange]);
  useEffect(() => onCountChange(batches.length), [batches.length, onCountChange]);

  const shown = filterCategory ? batches.filter(({ batch }) => batch.group_name === filterCategory) : batches;

  const save = (req: SaveBatchRequest) => {
    const target = editor;
    (target === "new" || target === null ? createBatch(req) : updateBatch(target.batch.id, req))
      .then(() => {
        openEditor(null);
        reload();
      })
      .catch((error: unknown) => {
        console.error("Failed to save batch:", error);
        setSaveError(t("batch.saveFailed", { error: String(error) }));
      });
  };
  const moveTo = (entry: BatchWithItems, category: string | null) => {
    const { batch, items } = entry;
    updateBatch(batch.id, { name: batch.name, mode: batch.mode, group_name: category, script_ids: items.map((i) => i.script_id) })
      .then(reload)
      .catch(changeFailed);
  };
  const confirmDelete = (entry: BatchWithItems) =>
    deleteBatch(entry.batch.id)
      .then(() => {
        setToDelete(null);
        reload();
      })
      .catch(changeFailed);

  const menuEntry = menu ? batches.find(({ batch }) => batch.id === menu.batchId) : undefined;

  // A failed deletion is said in its dialog, which stays open.
  const banner = (toDelete ? null : changeFailure) ?? runs.failure?.text ?? null;
  const runBatch = (entry: BatchWithItems) => {
    setChangeFailure(null);
    runs.run(entry);
  };

  let content;
  if (batches.length === 0) {
    content = (
      <div className="flex flex-col items-center gap-3 py-20 text-foreground-subtle">
        <Link2 size={48} />
        <p className="text-sm text-foreground-muted">{t("batch.noBatches")}</p>
        <PrimaryButton onClick={() => openEditor("new")}>{t("batch.createFirst")}</PrimaryButton>
      </div>
    );
  } else {
    content = (
      <div>
        <BatchHeader />
        {shown.length === 0 && <p className="py-6 text-center text-xs text-foreground-muted">{t("batch.noBatches")}</p>}
        {shown.map((entry) => (
          <BatchRow
            key={entry.batch.id}
            entry={entry}
            running={runs.isRunning(entry.batch.id)}
            progress={batchProgress[entry.batch.id]}
            onRun={() => runBatch(entry)}
            onEdit={() => openEditor(entry)}
            onDelete={() => setToDelete(entry)}
            onContextMenu={(event) => setMenu({ batchId: entry.batch.id, x: event.clientX, y: event.clientY })}
          />
        ))}
      </div>
    );
  }

  return (
    <>
      {banner && (
        <div
          role="alert"
          data-testid="batch-run-failure"
          className="mx-4 mb-2 flex items-start gap-2 rounded-md border border-kanagawa-red/40 bg-kanagawa-red/10 px-3 py-2 text-sm text-danger"
        >
          <p className="min-w-0 flex-1 break-words">{banner}</p>
          <button
            type="button"
            title={t("common.close")}
            aria-label={t("common.close")}
            className="shrink-0 text-danger hover:text-foreground"
            onClick={() => {
              setChangeFailure(null);
              runs.dismissFailure();
            }}
          >
            <X size={14} />
          </button>
        </div>
      )}
      {content}
      {menu && menuEntry && (
        <BatchContextMenu
          key={`${menu.batchId}:${menu.x}:${menu.y}`}
          entry={menuEntry}
          x={menu.x}
          y={menu.y}
          categories={menuCategories(batches, scripts)}
          onClose={() => setMenu(null)}
          onExecute={() => runBatch(menuEntry)}
          onEdit={() => openEditor(menuEntry)}
          onMoveTo={(category) => moveTo(menuEntry, category)}
          onDelete={() => setToDelete(menuEntry)}
        />
      )}
      {editor && (
        <BatchEditor
          scripts={scripts}
          batch={editor === "new" ? null : editor}
          onSave={save}
          onCancel={() => openEditor(null)}
          saveError={saveError}
        />
      )}
      {runs.asking && <BatchRuntimeInputs batch={runs.asking} onSubmit={runs.submitRuntime} onCancel={runs.cancelRuntime} />}
      {toDelete && (
        <ConfirmDialog
          message={t("batch.confirmDelete", { name: nameInSentence(toDelete.batch.name) })}
          fullName={toDelete.batch.name}
          choices={[{ label: t("common.delete"), tone: "danger", onChoose: () => void confirmDelete(toDelete) }]}
          onCancel={() => {
            setChangeFailure(null);
            setToDelete(null);
          }}
        >
          {changeFailure !== null && (
            <p role="alert" className="text-sm break-words text-danger">
              {changeFailure}
            </p>
          )}
        </ConfirmDialog>
      )}
    </>
  );
}

interface BatchContextMenuProps {
  entry: BatchWithItems;
  x: number;
  y: number;
  categories: string[];
  onClose: () => void;
  onExecute: () => void;
  onEdit: () => void;
  onMoveTo: (category: string | null) => void;
  onDelete: () => void;
}

function BatchContextMenu({ entry, x, y, categories, onClose, onExecute, onEdit, onMoveTo, onDelete }: BatchContextMenuProps) {
  const { t } = useTranslation();
  const [groupsOpen, setGroupsOpen] = useState(false);
  return (
    <ContextMenu x={x} y={y} label={entry.batch.name} onClose={onClose}>
      <MenuItem icon={<Play size={14} className="shrink-0" />} label={t("common.execute")} onSelect={onExecute} />
      <MenuItem icon={<Pencil size={14} className="shrink-0" />} label={t("common.edit")} onSelect={onEdit} />
      <MenuItem
        icon={<Folder size={14} className="shrink-0" />}
        label={t("script.changeGroup")}
        keepOpen
        expanded={groupsOpen}
        onSelect={() => setGroupsOpen((open) => !open)}
      />
      {groupsOpen && (
        <CategoryChoices
          current={entry.batch.group_name}
          categories={categories}
          onMoveTo={(category) => {
            onClose();
            onMoveTo(category);
          }}
        />
      )}
      <MenuDivider />
      <MenuItem
        icon={<Trash2 size={14} className="shrink-0" />}
        label={t("common.delete")}
        tone="text-danger"
        onSelect={onDelete}
      />
    </ContextMenu>
  );
}
