import { closestCenter, DndContext, PointerSensor, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { arrayMove, SortableContext, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { Layers, ArrowUpDown } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { BatchWithItems, SaveBatchRequest, ScriptSummary } from "../../api";
import { Modal, ModalHeader } from "../../common/Modal";
import { SelectList } from "../../common/SelectList";
import { BatchItemRow } from "./BatchItemRow";

export interface BatchEditorProps {
  scripts: ScriptSummary[];
  /** null for a new batch. */
  batch: BatchWithItems | null;
  onSave: (req: SaveBatchRequest) => void;
  onCancel: () => void;
  /** Why the last save failed; the editor stays open with what was entered. */
  saveError?: string | null;
}

/** A drag identity unique in the list, for one entry. */
export const itemDragId = (index: number, scriptId: string) => `${index}-${scriptId}`;

/** Moves the dragged entry to the place of the one it was dropped on; a drop on itself or nowhere changes nothing. */
export function droppedOrder(ids: string[], activeId: string, overId: string | null): string[] {
  if (overId === null || overId === activeId) return ids;
  const dragIds = ids.map((id, index) => itemDragId(index, id));
  const from = dragIds.indexOf(activeId);
  const to = dragIds.indexOf(overId);
  if (from < 0 || to < 0) return ids;
  return arrayMove(ids, from, to);
}

/** Creates or edits one batch: its name, mode and the scripts in run order. */
export function BatchEditor({ scripts, batch, onSave, onCancel, saveError = null }: BatchEditorProps) {
  const { t } = useTranslation();
  const [name, setName] = useState(batch?.batch.name ?? "");
  const [mode, setMode] = useState(batch?.batch.mode ?? "sequential");
  const [chosen, setChosen] = useState<string[]>(() => batch?.items.map((item) => item.script_id) ?? []);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const addable = scripts.filter((script) => !chosen.includes(script.id));
  const canSave = name.trim() !== "" && chosen.length > 0;
  const nameOf = (id: string) => scripts.find((script) => script.id === id)?.name ?? id;

  const onDragEnd = ({ active, over }: DragEndEvent) =>
    setChosen((ids) => droppedOrder(ids, String(active.id), over ? String(over.id) : null));
  const save = () => {
    if (!canSave) return;
    onSave({ name: name.trim(), mode, group_name: batch?.batch.group_name ?? null, script_ids: chosen });
  };

  return (
    <Modal width={480} onEscape={onCancel}>
      <ModalHeader title={t(batch ? "batch.edit" : "batch.create")} onClose={onCancel} />
      <div className="-mx-1 flex max-h-[calc(80vh-140px)] flex-col gap-4 overflow-y-auto px-1">
        <label className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-foreground-muted">{t("batch.nameLabel")}</span>
          <input
            type="text"
            autoFocus
            value={name}
            onChange={(event) => setName(event.target.value)}
            placeholder={t("batch.namePlaceholder")}
            className="rounded-md border border-border bg-surface-200 px-2 py-1.5 text-sm text-foreground outline-none focus:border-brand"
          />
        </label>
        <div className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-foreground-muted">{t("batch.modeLabel")}</span>
          <div className="flex gap-2">
            {(["sequential", "parallel"] as const).map((value) => (
              <button
                key={value}
                type="button"
                aria-pressed={mode === value}
                onClick={() => setMode(value)}
                className={`flex flex-1 items-center justify-center gap-1.5 rounded-md border px-3 py-1.5 text-sm ${
                  mode === value ? "border-brand bg-brand/15 text-foreground" : "border-border text-foreground hover:bg-surface-200"
                }`}
              >
                {value === "sequential" ? <ArrowUpDown size={13} /> : <Layers size={13} />}
                {t(value === "sequential" ? "batch.modeSequential" : "batch.modeParallel")}
              </button>
            ))}
          </div>
        </div>
        <div className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-foreground-muted">{t("batch.scriptsLabel")}</span>
          {chosen.length === 0 ? (
            <p className="py-3 text-center text-sm text-foreground-subtle">{t("batch.noScripts")}</p>
          ) : (
            <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
              <SortableContext items={chosen.map((id, index) => itemDragId(index, id))} strategy={verticalListSortingStrategy}>
                <ol className="flex flex-col gap-1">
                  {chosen.map((id, index) => (
                    <BatchItemRow
                      key={itemDragId(index, id)}
                      id={itemDragId(index, id)}
                      index={index}
                      name={nameOf(id)}
                      onRemove={() => setChosen((ids) => ids.filter((_, at) => at !== index))}
                    />
                  ))}
                </ol>
              </SortableContext>
            </DndContext>
          )}
          {addable.length > 0 && (
            <SelectList
              aria-label={t("batch.addScript")}
              value=""
              placeholder={`+ ${t("batch.addScript")}`}
              options={addable.map((script) => ({ value: script.id, label: script.name }))}
              onChange={(id) => setChosen((ids) => [...ids, id])}
              className="rounded-md border border-border bg-surface-200 px-2 py-1.5 text-sm text-foreground outline-none focus:border-brand"
            />
          )}
        </div>
      </div>
      {saveError !== null && (
        <p role="alert" className="text-sm break-words text-danger">
          {saveError}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-md border border-border px-3 py-1.5 text-sm text-foreground hover:bg-surface-200"
        >
          {t("common.cancel")}
        </button>
        <button
          type="button"
          disabled={!canSave}
          onClick={save}
          className={`rounded-md bg-brand px-3 py-1.5 text-sm font-medium text-white ${
            canSave ? "hover:bg-brand-dark" : "pointer-events-none opacity-50"
          }`}
        >
          {t(batch ? "common.edit" : "batch.create")}
        </button>
      </div>
    </Modal>
  );
}
