import { Plus, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { InputField } from "../api/types";
import { SelectList } from "../common/SelectList";
import { choiceOptions } from "./choiceOptions";
import { DateInput } from "./DateInput";
import { fileName, pathsOf, textOf } from "./fieldPaths";

const INPUT =
  "w-full min-w-0 rounded-md border border-border bg-surface-100 px-2.5 py-1.5 text-sm text-foreground " +
  "outline-none placeholder:text-foreground-subtle focus:border-brand";
const BUTTON =
  "press flex shrink-0 items-center gap-1.5 rounded-md border border-border bg-surface-200 px-3 py-1.5 " +
  "text-xs text-foreground-muted hover:bg-surface-300 hover:text-foreground";

export interface FieldInputProps {
  field: InputField;
  /** The field's entry in the form's values. */
  entry: string | string[] | undefined;
  inputId: string;
  labelId: string;
  onEdit(value: string): void;
  onBrowse(): void;
  onAddFiles(): void;
  onRemovePath(index: number): void;
}

/** The input of one field, by its type. */
export function FieldInput(props: FieldInputProps) {
  const { field, entry, inputId, onEdit } = props;
  const { t } = useTranslation();
  const text = textOf(entry);
  const edit = (event: { target: { value: string } }) => onEdit(event.target.value);

  switch (field.field_type) {
    case "username":
      return <input id={inputId} type="text" autoComplete="off" className={INPUT} value={text} onChange={edit} />;
    case "password":
      return <input id={inputId} type="password" autoComplete="off" className={INPUT} value={text} onChange={edit} />;
    case "number":
      return (
        <input
          id={inputId}
          type="number"
          className={INPUT}
          value={text}
          min={field.min_val ?? undefined}
          max={field.max_val ?? undefined}
          step={field.integer_only ? 1 : undefined}
          onChange={edit}
        />
      );
    case "select":
      return (
        <SelectList
          id={inputId}
          aria-labelledby={props.labelId}
          className={INPUT}
          value={text}
          options={choiceOptions(field.options, t("field.selectPlaceholder"))}
          onChange={onEdit}
        />
      );
    case "file":
      if (field.multiple) return <FileList {...props} />;
      return <BrowseRow {...props} text={text} placeholder={t("field.fileInputOrBrowse")} />;
    case "directory":
      return <BrowseRow {...props} text={text} placeholder={t("field.directoryInputOrBrowse")} />;
    case "checkbox":
      return (
        <label className="flex items-center gap-2 text-sm text-foreground-muted">
          <input
            id={inputId}
            type="checkbox"
            className="accent-brand"
            checked={text === "true"}
            onChange={(event) => onEdit(event.target.checked ? "true" : "false")}
          />
          {t("field.checkboxEnabled")}
        </label>
      );
    case "date":
      return <DateInput id={inputId} className={INPUT} value={text} onChange={onEdit} />;
    default:
      return <input id={inputId} type="text" className={INPUT} value={text} onChange={edit} />;
  }
}

/** A path typed or picked in the system dialog; files dropped on the row count too. */
function BrowseRow({
  field,
  inputId,
  text,
  placeholder,
  onEdit,
  onBrowse,
}: FieldInputProps & { text: string; placeholder: string }) {
  const { t } = useTranslation();
  return (
    <div data-drop-id={field.id} className="flex items-center gap-2 rounded-md">
      <input
        id={inputId}
        type="text"
        className={INPUT}
        value={text}
        placeholder={placeholder}
        onChange={(event) => onEdit(event.target.value)}
      />
      <button type="button" className={BUTTON} onClick={onBrowse}>
        {t("common.browse")}
      </button>
    </div>
  );
}

/** The paths of a multiple-file field, each with its remove button, and "Add file". */
function FileList({ field, entry, labelId, onAddFiles, onRemovePath }: FieldInputProps) {
  const { t } = useTranslation();
  return (
    <div
      data-drop-id={field.id}
      role="group"
      aria-labelledby={labelId}
      className="flex flex-col gap-1 rounded-md border border-dashed border-border p-2"
    >
      {pathsOf(entry).map((path, index) => (
        <div
          key={`${index}:${path}`}
          className="flex items-center gap-2 rounded bg-surface-100 px-2 py-1 text-sm text-foreground"
        >
          <span className="min-w-0 flex-1 truncate" title={path}>
            {fileName(path)}
          </span>
          <button
            type="button"
            aria-label={t("common.delete")}
            title={t("common.delete")}
            className="press shrink-0 rounded p-1 text-foreground-subtle hover:text-kanagawa-red"
            onClick={() => onRemovePath(index)}
          >
            <Trash2 size={14} />
          </button>
        </div>
      ))}
      <button type="button" className={`${BUTTON} self-start`} onClick={onAddFiles}>
        <Plus size={14} />
        {t("field.addFile")}
      </button>
    </div>
  );
}
