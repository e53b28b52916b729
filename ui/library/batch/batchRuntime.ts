// The values the batch's runtime-input form asks for, and its checks. Every
// runtime field must be filled for a batch, whatever its required flag: a run
// in the middle of a batch cannot stop to ask.
import type { TFunction } from "i18next";
import type { InputField } from "../../api";
import { runtimeFields } from "../../execution/runInputs";
import { numberProblem, type FieldValues } from "../../fields";

/** One script of the batch that asks for values: its item name and its runtime fields in order. */
export interface RuntimeGroup {
  scriptId: string;
  name: string;
  fields: InputField[];
}

/** Values by script id, then by field name. */
export type BatchValues = Record<string, FieldValues>;

/** The groups of the scripts that have runtime fields, in run order. */
export function runtimeGroups(items: { script_id: string; script_name: string | null }[], fieldsOf: InputField[][]): RuntimeGroup[] {
  return items
    .map((item, index) => ({ scriptId: item.script_id, name: item.script_name ?? "?", fields: runtimeFields(fieldsOf[index] ?? []) }))
    .filter((group) => group.fields.length > 0);
}

/** A field's first value: its last one when remembering (a list field's read as a JSON list), else empty. */
export function batchInitialValue(field: InputField, remember: boolean): string | string[] {
  const stored = remember ? field.last_value : null;
  if (!field.multiple) return stored ?? "";
  if (stored === null) return [];
  try {
    const parsed: unknown = JSON.parse(stored);
    return Array.isArray(parsed) ? parsed.map(String) : [stored];
  } catch {
    return [];
  }
}

export function batchInitialValues(groups: RuntimeGroup[], remember: boolean): BatchValues {
  return Object.fromEntries(
    groups.map((group) => [
      group.scriptId,
      Object.fromEntries(group.fields.map((field) => [field.name, batchInitialValue(field, remember)])),
    ]),
  );
}

function patternMatches(pattern: string, value: string): boolean {
  try {
    return new RegExp(pattern).test(value);
  } catch {
    // A pattern that is not a regular expression checks nothing.
    return true;
  }
}

/** The first failing check of one field's value, or null. */
export function batchFieldMessage(field: InputField, entry: string | string[] | undefined, t: TFunction): string | null {
  if (field.field_type === "checkbox") return null;
  const empty = Array.isArray(entry) ? entry.length === 0 : (entry ?? "").trim() === "";
  if (empty) return t("validation.required");
  if (Array.isArray(entry)) return null;
  const value = entry ?? "";
  if (field.field_type === "number") {
    switch (numberProblem(field, value)) {
      case "nan":
        return t("validation.notANumber");
      case "min":
        return t("validation.minValue", { val: field.min_val });
      case "max":
        return t("validation.maxValue", { val: field.max_val });
      case "integer":
        return t("validation.integerOnly");
    }
  }
  if (field.field_type === "text" && field.pattern && !patternMatches(field.pattern, value)) {
    return t("validation.invalidFormat");
  }
  return null;
}

/** Messages by script id and field name, only for fields that fail. */
export function batchFieldMessages(groups: RuntimeGroup[], values: BatchValues, t: TFunction) {
  const messages: Record<string, Record<string, string>> = {};
  let count = 0;
  for (const group of groups) {
    const found: Record<string, string> = {};
    for (const field of group.fields) {
      const message = batchFieldMessage(field, values[group.scriptId]?.[field.name], t);
      if (message !== null) {
        found[field.name] = message;
        count += 1;
      }
    }
    messages[group.scriptId] = found;
  }
  return { messages, count };
}
