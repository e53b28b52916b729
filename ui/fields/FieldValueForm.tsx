import { Plus, Trash2 } from "lucide-react";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { checkPathExists } from "../api";
import type { InputField } from "../api/types";
import { openDialog, type DialogFilter } from "../platform";
import { parseExtensions, pathMatchesExtensions } from "./extensions";
import { useFileDrop } from "./useFileDrop";
import type { FieldValues } from "./validation";

const DROP_HOVER = "field-card-drop-hover";
const DROP_REJECT = "field-card-reject";

const INPUT =
  "w-full min-w-0 rounded-md border border-border bg-surface-100 px-2.5 py-1.5 text-sm text-foreground " +
  "outline-none placeholder:text-foreground-subtle focus:border-brand";
const BUTTON =
  "press flex shrink-0 items-center gap-1.5 rounded-md border border-border bg-surface-200 px-3 py-1.5 " +
  "text-xs text-foreground-muted hover:bg-surface-300 hover:text-foreground";

/** The dialog filter of a field: its extensions, or everything when it has none. */
function fileFilters(field: InputField): DialogFilter[] {
  const extensions = parseExtensions(field.extensions);
  if (extensions.length === 0) return [{ name: "All", extensions: ["*"] }];
  return [{ name: extensions.join(", "), extensions }];
}

/** The shown text of a value; a list shows its first path. */
function textOf(entry: string | string[] | undefined): string {
  if (Array.isArray(entry)) return entry[0] ?? "";
  return entry ?? "";
}

/** The paths of a multiple-file value; a lone text counts as one path. */
function pathsOf(entry: string | string[] | undefined): string[] {
  if (Array.isArray(entry)) return entry;
  return entry ? [entry] : [];
}

const fileName = (path: string) => path.split(/[/\\]/).pop() ?? path;

/**
 * The paths of a drop the field takes, in their order, or null when it refuses
 * the drop: any path outside a file field's extensions, none that exists as
 * the expected kind, or a check that failed.
 */
async function acceptedPaths(field: InputField, paths: string[]): Promise<string[] | null> {
  if (field.field_type === "file" && !paths.every((path) => pathMatchesExtensions(path, field.extensions))) {
    return null;
  }
  const expectDir = field.field_type === "directory";
  let exists: boolean[];
  try {
    exists = await Promise.all(paths.map((path) => checkPathExists(path, expectDir)));
  } catch {
    return null;
  }
  const kept = paths.filter((_, index) => exists[index] === true);
  return kept.length > 0 ? kept : null;
}

/** A one-line summary of a field's limits, shown above its input. */
export function FieldHint({ field }: { field: InputField }) {
  const { t } = useTranslation();
  const hints: string[] = [];
  if (field.field_type === "file" && parseExtensions(field.extensions).length > 0) {
    hints.push(t("field.extensionsHint", { extensions: field.extensions ?? "" }));
  }
  if (field.field_type === "number") {
    if (field.min_val != null) hints.push(t("field.minConstraint", { val: String(field.min_val) }));
    if (field.max_val != null) hints.push(t("field.maxConstraint", { val: String(field.max_val) }));
    if (field.integer_only) hints.push(t("field.integerOnly"));
  }
  if (field.field_type === "text" && field.pattern) {
    hints.push(t("field.patternHintInline", { pattern: field.pattern }));
  }
  if (hints.length === 0) return null;
  return <p className="text-xs text-foreground-subtle">{hints.join(" / ")}</p>;
}

export interface FieldValueFormProps {
  /** In display order. */
  fields: InputField[];
  values: FieldValues;
  onChange(name: string, value: string | string[]): void;
  /** Message texts by field name, shown under the inputs. */
  errors?: Record<string, string>;
}

/**
 * One input per field for the values of a run. The form holds nothing itself:
 * every edit goes to the host through onChange. File and folder inputs also
 * take a path from the system dialog or files dropped onto them.
 */
export function FieldValueForm({ fields, values, onChange, errors }: FieldValueFormProps) {
  const { t } = useTranslation();
  const idPrefix = useId();
  const root = useRef<HTMLDivElement>(null);
  // Dialogs and path checks answer later; by then the host may have passed new
  // values, and appending must go to those.
  const latest = useRef({ fields, values, onChange });
  useEffect(() => {
    latest.current = { fields, values, onChange };
  });

  const targetElement = (id: string) =>
    [...(root.current?.querySelectorAll<HTMLElement>("[data-drop-id]") ?? [])].find(
      (element) => element.dataset.dropId === id,
    );

  const playReject = (id: string) => {
    const element = targetElement(id);
    if (!element) return;
    // Restart the animation when a refusal comes while the last one still plays.
    element.classList.remove(DROP_REJECT);
    void element.offsetWidth;
    element.classList.add(DROP_REJECT);
    const done = (event: Event) => {
      if (event.target !== element) return;
      element.classList.remove(DROP_REJECT);
      element.removeEventListener("animationend", done);
    };
    element.addEventListener("animationend", done);
  };

  const append = (field: InputField, paths: string[]) => {
    const current = latest.current;
    current.onChange(field.name, [...pathsOf(current.values[field.name]), ...paths]);
  };

  const drop = async (id: string, paths: string[]) => {
    const field = latest.current.fields.find((candidate) => candidate.id === id);
    if (!field || (field.field_type !== "file" && field.field_type !== "directory")) return;
    const accepted = await acceptedPaths(field, paths);
    if (!root.current) return; // the form went away meanwhile
    if (!accepted) {
      playReject(id);
      return;
    }
    if (field.field_type === "file" && field.multiple) append(field, accepted);
    else latest.current.onChange(field.name, accepted[0] as string);
  };

  useFileDrop({
    onEnter: (id) => targetElement(id)?.classList.add(DROP_HOVER),
    onLeave: () => {
      root.current?.querySelectorAll(`.${DROP_HOVER}`).forEach((element) => element.classList.remove(DROP_HOVER));
    },
    onDrop: (id, paths) => void drop(id, paths),
  });

  const browse = async (field: InputField) => {
    try {
      const chosen =
        field.field_type === "directory"
          ? await openDialog({ directory: true })
          : await openDialog({ filters: fileFilters(field) });
      if (typeof chosen === "string") latest.current.onChange(field.name, chosen);
    } catch {
      // The dialog could not open: the value stays as it was.
    }
  };

  const addFiles = async (field: InputField) => {
    try {
      const chosen: string | string[] | null = await openDialog({ multiple: true, filters: fileFilters(field) });
      if (chosen === null) return;
      const added = Array.isArray(chosen) ? chosen : [chosen];
      if (added.length > 0) append(field, added);
    } catch {
      // As with Browse: a failed dialog changes nothing.
    }
  };

  const removePath = (field: InputField, index: number) => {
    const paths = pathsOf(values[field.name]);
    onChange(field.name, paths.filter((_, at) => at !== index));
  };

  const renderInput = (field: InputField, inputId: string, labelId: string): ReactNode => {
    const entry = values[field.name];
    const text = textOf(entry);
    const edit = (value: string) => onChange(field.name, value);
    const browseRow = (placeholder: string) => (
      <div data-drop-id={field.id} className="flex items-center gap-2 rounded-md">
        <input
          id={inputId}
          type="text"
          className={INPUT}
          value={text}
          placeholder={placeholder}
          onChange={(event) => edit(event.target.value)}
        />
        <button type="button" className={BUTTON} onClick={() => void browse(field)}>
          {t("common.browse")}
        </button>
      </div>
    );

    switch (field.field_type) {
      case "username":
        return (
          <input id={inputId} type="text" autoComplete="off" className={INPUT} value={text}
            onChange={(event) => edit(event.target.value)} />
        );
      case "password":
        return (
          <input id={inputId} type="password" autoComplete="off" className={INPUT} value={text}
            onChange={(event) => edit(event.target.value)} />
        );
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
            onChange={(event) => edit(event.target.value)}
          />
        );
      case "select":
        return (
          <select id={inputId} className={INPUT} value={text} onChange={(event) => edit(event.target.value)}>
            <option value="">{t("field.selectPlaceholder")}</option>
            {(field.options ?? []).map((option) => (
              <option key={option} value={option}>
                {option}
              </option>
            ))}
          </select>
        );
      case "file":
        if (!field.multiple) return browseRow(t("field.fileInputOrBrowse"));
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
                  onClick={() => removePath(field, index)}
                >
                  <Trash2 size={14} />
                </button>
              </div>
            ))}
            <button type="button" className={`${BUTTON} self-start`} onClick={() => void addFiles(field)}>
              <Plus size={14} />
              {t("field.addFile")}
            </button>
          </div>
        );
      case "directory":
        return browseRow(t("field.directoryInputOrBrowse"));
      case "checkbox":
        return (
          <label className="flex items-center gap-2 text-sm text-foreground-muted">
            <input
              id={inputId}
              type="checkbox"
              className="accent-brand"
              checked={text === "true"}
              onChange={(event) => edit(event.target.checked ? "true" : "false")}
            />
            {t("field.checkboxEnabled")}
          </label>
        );
      case "date":
        return (
          <input id={inputId} type="date" className={INPUT} value={text}
            onChange={(event) => edit(event.target.value)} />
        );
      default:
        return (
          <input id={inputId} type="text" className={INPUT} value={text}
            onChange={(event) => edit(event.target.value)} />
        );
    }
  };

  return (
    <div ref={root} className="flex flex-col gap-4">
      {fields.map((field) => {
        const inputId = `${idPrefix}-input-${field.id}`;
        const labelId = `${idPrefix}-label-${field.id}`;
        const listOfFiles = field.field_type === "file" && field.multiple;
        const error = errors?.[field.name];
        return (
          <div key={field.id} className="flex flex-col gap-1.5">
            <div className="flex items-baseline gap-1.5">
              {listOfFiles ? (
                <span id={labelId} className="text-sm font-medium text-foreground">
                  {field.label}
                </span>
              ) : (
                <label id={labelId} htmlFor={inputId} className="text-sm font-medium text-foreground">
                  {field.label}
                </label>
              )}
              {field.allow_empty && (
                <span className="text-xs text-foreground-subtle">({t("field.optionalLabel")})</span>
              )}
            </div>
            <FieldHint field={field} />
            {renderInput(field, inputId, labelId)}
            {error && <p className="text-xs text-kanagawa-red">{error}</p>}
          </div>
        );
      })}
    </div>
  );
}
