import { useEffect, useId, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { InputField } from "../api/types";
import { openDialog } from "../platform";
import { FieldHint } from "./FieldHint";
import { FieldInput } from "./FieldInput";
import { fileFilters, folderDialog, pathsOf, textOf } from "./fieldPaths";
import { useFieldDrops } from "./useFieldDrops";
import type { FieldValues } from "./validation";

export interface FieldValueFormProps {
  /** In display order. */
  fields: InputField[];
  values: FieldValues;
  onChange(name: string, value: string | string[]): void;
  /** Message texts by field name, shown under the inputs. */
  errors?: Record<string, string>;
  /** The first field takes the keyboard as the form appears. */
  autoFocus?: boolean;
  /**
   * Enter in a one-line input: the host's submit, which applies its own
   * checks. Enter that a control keeps for itself (an open drop-down or
   * calendar, an input method composing) never reaches it.
   */
  onSubmit?(): void;
}

// The inputs where Enter has nothing else to do: it submits the form, as in a
// browser's own forms.
const ONE_LINE_TYPES = new Set(["text", "password", "number", "search", "email", "url", "tel"]);

const FOCUSABLE =
  'input:not([type="hidden"]):not(:disabled), select:not(:disabled), textarea:not(:disabled), ' +
  'button:not(:disabled), [tabindex]:not([tabindex="-1"])';

function submitsOnEnter(event: KeyboardEvent<HTMLElement>): boolean {
  if (event.key !== "Enter" || event.defaultPrevented) return false;
  // The Enter that ends a composition reaches the page as key 229 in WebKit.
  if (event.nativeEvent.isComposing || event.keyCode === 229) return false;
  if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
  const target = event.target;
  return target instanceof HTMLInputElement && ONE_LINE_TYPES.has(target.type);
}

/**
 * One input per field for the values of a run. The form holds nothing itself:
 * every edit goes to the host through onChange. File and folder inputs also
 * take a path from the system dialog or files dropped onto them.
 */
export function FieldValueForm({ fields, values, onChange, errors, autoFocus = false, onSubmit }: FieldValueFormProps) {
  const { t } = useTranslation();
  const idPrefix = useId();
  const root = useRef<HTMLDivElement>(null);
  // Dialogs and path checks answer later; by then the host may have passed new
  // values, and appending must go to those.
  const latest = useRef({ fields, values, onChange });
  useEffect(() => {
    latest.current = { fields, values, onChange };
  });

  useEffect(() => {
    if (autoFocus) root.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only as the form appears: a later render must not take the keyboard back
  }, []);

  const append = (field: InputField, paths: string[]) => {
    const current = latest.current;
    current.onChange(field.name, [...pathsOf(current.values[field.name]), ...paths]);
  };

  useFieldDrops(root, {
    fields: () => latest.current.fields,
    accept: (field, paths) => {
      if (field.field_type === "file" && field.multiple) append(field, paths);
      else latest.current.onChange(field.name, paths[0] as string);
    },
  });

  const browse = async (field: InputField) => {
    try {
      const chosen =
        field.field_type === "directory"
          ? await openDialog(folderDialog(textOf(latest.current.values[field.name])))
          : await openDialog({ filters: fileFilters(field) });
      if (typeof chosen === "string") latest.current.onChange(field.name, chosen);
    } catch (error) {
      // The dialog could not open: the value stays as it was.
      console.error("File dialog error:", error);
    }
  };

  const addFiles = async (field: InputField) => {
    try {
      const chosen: string | string[] | null = await openDialog({ multiple: true, filters: fileFilters(field) });
      if (chosen === null) return;
      const added = Array.isArray(chosen) ? chosen : [chosen];
      if (added.length > 0) append(field, added);
    } catch (error) {
      // As with Browse: a failed dialog changes nothing.
      console.error("File dialog error:", error);
    }
  };

  const removePath = (field: InputField, index: number) => {
    const paths = pathsOf(values[field.name]);
    onChange(field.name, paths.filter((_, at) => at !== index));
  };

  return (
    <div
      ref={root}
      className="flex flex-col gap-2.5"
      onKeyDown={(event) => {
        if (!onSubmit || !submitsOnEnter(event)) return;
        event.preventDefault();
        onSubmit();
      }}
    >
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
            <FieldInput
              field={field}
              entry={values[field.name]}
              inputId={inputId}
              labelId={labelId}
              onEdit={(value) => onChange(field.name, value)}
              onBrowse={() => void browse(field)}
              onAddFiles={() => void addFiles(field)}
              onRemovePath={(index) => removePath(field, index)}
            />
            {/* The line is kept while empty, so an error that comes or goes moves no input below it. */}
            {(field.field_type !== "checkbox" || error) && (
              <p className="min-h-4 text-xs leading-4 text-danger">{error}</p>
            )}
          </div>
        );
      })}
    </div>
  );
}
