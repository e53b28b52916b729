import { closestCenter, DndContext, PointerSensor, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { SortableContext, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { Plus, Zap } from "lucide-react";
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { InputField } from "../api/types";
import { openDialog, writeClipboardText } from "../platform";
import { useFieldStyle } from "../shell/useFieldStyle";
import { DeleteFieldDialog } from "./DeleteFieldDialog";
import { SortableFieldCard } from "./FieldCard";
import {
  browseFilters,
  byOrder,
  fixPrompt,
  isEmptyPreset,
  labelProblems,
  moveField,
  newField,
  renameFieldReferences,
  unresolvedVariables,
  updateField,
  type PresetValues,
} from "./fieldEditorModel";
import { folderDialog } from "./fieldPaths";
import { fieldEditorReducer, initialFieldEditorState, labelVerdict } from "./fieldEditorState";
import { useDefinitionsSave } from "./useDefinitionsSave";
import { useFieldDrops } from "./useFieldDrops";

export interface FieldEditorProps {
  scriptId: string;
  fields: InputField[];
  /** Preset values by field name; the host stores them. */
  values: PresetValues;
  code: string;
  /** While the script runs: drawn faded and not usable. */
  readOnly?: boolean;
  onFieldsChange: (fields: InputField[]) => void;
  onValuesChange: (values: PresetValues) => void;
  /** New code after a rename; without it the code is never rewritten. */
  onCodeChange?: (code: string) => void;
  /** Why the last save of the definitions failed, or null once one succeeds again. */
  onSaveError?: (error: string | null) => void;
}

const LABEL_SHAKE = "field-label-shake";

/** Plays the label's refusal shake from its start; the class goes when it ends. */
function shakeLabel(input: HTMLInputElement): void {
  input.classList.remove(LABEL_SHAKE);
  void input.offsetWidth; // a reflow, so the re-added class plays again
  input.classList.add(LABEL_SHAKE);
  input.addEventListener("animationend", () => input.classList.remove(LABEL_SHAKE), { once: true });
}

/**
 * Edits a script's input fields: one card per field, saved by the editor
 * itself; the preset values go to the host, which stores them.
 */
export function FieldEditor(props: FieldEditorProps) {
  const { scriptId, fields, values, code, readOnly = false, onFieldsChange, onValuesChange, onCodeChange } = props;
  const { t } = useTranslation();
  const fieldStyle = useFieldStyle();
  const { saveLater, saveNow } = useDefinitionsSave({ scriptId, fields, values, onSaveError: props.onSaveError });
  const [state, dispatch] = useReducer(fieldEditorReducer, initialFieldEditorState);
  const { deleting } = state;
  // Why the fix prompt of the field being deleted could not be copied.
  const [copyFailure, setCopyFailure] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const labelInputs = useRef(new Map<string, HTMLInputElement>());
  // For work that finishes after an await: the props of the latest render.
  const latest = useRef({ scriptId, fields, values });
  useEffect(() => {
    latest.current = { scriptId, fields, values };
  });

  useEffect(() => dispatch({ type: "listed", fields }), [fields]);

  // The new field's label input is drawn once the stored list has come back.
  const { focusPending } = state;
  useEffect(() => {
    const input = focusPending === null ? undefined : labelInputs.current.get(focusPending);
    if (!input) return;
    dispatch({ type: "focused" });
    input.focus();
  });

  const sorted = useMemo(() => byOrder(fields), [fields]);
  const problems = useMemo(() => labelProblems(fields), [fields]);
  const unresolved = useMemo(() => unresolvedVariables(code, fields), [code, fields]);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));

  const change = (next: InputField[]) => {
    onFieldsChange(next);
    saveLater(next);
  };
  const changeField = (id: string, changes: Partial<InputField>) => change(updateField(fields, id, changes));

  const setValue = (name: string, value: string) => onValuesChange({ ...latest.current.values, [name]: value });

  /** Saves the list with one more field now; answers the stored fields, or null. */
  const addNow = async (field: InputField) => {
    const forScript = scriptId;
    const next = [...fields, field];
    const blocking = labelProblems(next);
    if (blocking.size > 0) {
      // The labels to fix first; their cards say why.
      for (const id of blocking.keys()) {
        const input = labelInputs.current.get(id);
        if (input) shakeLabel(input);
      }
      return null;
    }
    const listed = await saveNow(next);
    if (!listed || latest.current.scriptId !== forScript) return null;
    onFieldsChange(listed);
    return listed;
  };

  const addField = async () => {
    const listed = await addNow(newField(scriptId, fields.length));
    const last = listed?.at(-1);
    if (last) dispatch({ type: "added", id: last.id });
  };

  const acceptLabel = (field: InputField, input: HTMLInputElement) => {
    const label = input.value.trim();
    const verdict = labelVerdict(state, fields, field.id, label);
    if (verdict.kind === "refused") {
      if (verdict.restore !== null) changeField(field.id, { label: verdict.restore });
      shakeLabel(input);
      return;
    }
    if (onCodeChange && verdict.renamedFrom !== null) {
      const renamed = renameFieldReferences(code, verdict.renamedFrom, label);
      if (renamed !== code) onCodeChange(renamed);
    }
    dispatch({ type: "labelAccepted", id: field.id, label });
  };

  const remove = (field: InputField) => {
    dispatch({ type: "removed", id: field.id });
    change(latest.current.fields.filter((other) => other.id !== field.id));
  };

  const removeAndCopy = async (field: InputField) => {
    try {
      await writeClipboardText(fixPrompt(t("field.deleteVarPrompt", { label: field.label }), code));
    } catch (error) {
      // The prompt is what the user asked for: without it nothing is deleted.
      console.error("Failed to copy the fix prompt:", error);
      setCopyFailure(t("field.copyPromptFailed", { error: String(error) }));
      return;
    }
    setCopyFailure(null);
    remove(field);
  };

  const browse = async (field: InputField) => {
    let chosen: string | null;
    try {
      chosen =
        field.field_type === "directory"
          ? await openDialog(folderDialog(latest.current.values[field.name] ?? ""))
          : await openDialog({ filters: browseFilters(field.extensions) });
    } catch {
      return;
    }
    if (typeof chosen === "string") setValue(field.name, chosen);
  };

  useFieldDrops(root, {
    fields: () => latest.current.fields,
    // One path, also for a field that takes several.
    accept: (field, paths) => setValue(field.name, paths[0] as string),
  });

  const dragEnd = ({ active, over }: DragEndEvent) => {
    if (!over) return;
    const next = moveField(fields, String(active.id), String(over.id));
    if (next) change(next);
  };

  return (
    <div
      ref={root}
      inert={readOnly}
      className="flex flex-col gap-2"
      style={readOnly ? { opacity: 0.7, pointerEvents: "none" } : undefined}
    >
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={dragEnd}>
        <SortableContext items={sorted.map((field) => field.id)} strategy={verticalListSortingStrategy}>
          {sorted.map((field) => (
            <SortableFieldCard
              key={field.id}
              field={field}
              value={values[field.name] ?? ""}
              empty={isEmptyPreset(field, values)}
              labelProblem={problems.get(field.id) ?? null}
              open={state.open.has(field.id)}
              opening={state.opening.has(field.id)}
              fieldStyle={fieldStyle}
              labelRef={(input) => {
                if (input) labelInputs.current.set(field.id, input);
                else labelInputs.current.delete(field.id);
              }}
              onToggle={() => dispatch({ type: "toggled", id: field.id })}
              onOpened={() => dispatch({ type: "opened", id: field.id })}
              onChange={(changes) => changeField(field.id, changes)}
              onLabelBlur={(input) => acceptLabel(field, input)}
              onValueChange={(value) => setValue(field.name, value)}
              onBrowse={() => void browse(field)}
              onDelete={() => dispatch({ type: "deleteAsked", field })}
            />
          ))}
        </SortableContext>
      </DndContext>
      {sorted.length === 0 && <p className="py-2 text-center text-xs text-foreground-subtle">{t("field.noFields")}</p>}
      <button
        type="button"
        className="flex items-center justify-center gap-1 rounded-md border border-dashed border-border py-1.5 text-xs text-foreground-muted hover:border-brand hover:text-foreground"
        onClick={() => void addField()}
      >
        <Plus size={13} />
        {t("field.addField")}
      </button>
      {unresolved.length > 0 && (
        <div className="flex flex-col gap-1.5 rounded-md border border-kanagawa-yellow/30 bg-kanagawa-yellow/5 p-2">
          <p className="flex items-center gap-1 text-xs text-warning">
            <Zap size={12} />
            {t("field.unresolvedVars")}
          </p>
          <div className="flex flex-wrap gap-1">
            {unresolved.map((name) => (
              <button
                key={name}
                type="button"
                className="flex max-w-full items-center gap-1 rounded border border-border bg-surface-200 px-1.5 py-0.5 font-mono text-[11px] text-foreground hover:bg-surface-300"
                onClick={() => void addNow(newField(scriptId, fields.length, name))}
              >
                <span className="truncate">{name}</span>
                <Plus size={11} className="shrink-0" />
              </button>
            ))}
          </div>
        </div>
      )}
      {deleting && (
        <DeleteFieldDialog
          label={deleting.label}
          copyFailure={copyFailure}
          onDeleteAndCopy={() => void removeAndCopy(deleting)}
          onDelete={() => {
            setCopyFailure(null);
            remove(deleting);
          }}
          onCancel={() => {
            setCopyFailure(null);
            dispatch({ type: "deleteDismissed" });
          }}
        />
      )}
    </div>
  );
}
