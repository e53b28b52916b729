// The field editor's rules as plain functions: how a change of one setting
// carries over to the others, what is sent when the definitions are saved,
// and how field names are found in and renamed through the code.
import type { CreateInputFieldRequest, InputField } from "../api/types";
import type { DialogFilter } from "../platform";

/** The types in the order of the type menu. */
export const FIELD_TYPES = [
  "text",
  "number",
  "select",
  "file",
  "directory",
  "checkbox",
  "date",
  "username",
  "password",
] as const;

/** Types whose value is always asked for when the script runs. */
export const RUNTIME_ONLY_TYPES: readonly string[] = ["checkbox", "select"];

export type PresetValues = Record<string, string>;

/** A new field: a preset text field at the end, with no name yet. */
export function newField(scriptId: string, position: number, name = ""): InputField {
  return {
    id: "",
    script_id: scriptId,
    name,
    label: name,
    field_type: "text",
    required: true,
    options: null,
    sort_order: position,
    timing: "preset",
    multiple: false,
    last_value: null,
    extensions: null,
    min_val: null,
    max_val: null,
    integer_only: false,
    pattern: null,
    default_value: null,
    allow_empty: false,
  };
}

export const byOrder = (fields: InputField[]) => [...fields].sort((a, b) => a.sort_order - b.sort_order);

const emptyToNull = (text: string | null | undefined) => (text ? text : null);

/** The name a field is saved under at a position of the sorted list: its trimmed label, else its name. */
const requestName = (field: InputField, position: number) => field.label.trim() || field.name || `field_${position}`;

/** The `save_input_fields` list of the editor's fields. */
export function toFieldRequests(
  fields: InputField[],
  values: PresetValues,
  scriptId: string,
): CreateInputFieldRequest[] {
  return byOrder(fields).map((field, position) => {
    const label = field.label.trim();
    const name = requestName(field, position);
    const defaultValue =
      field.timing === "preset" ? (values[name] ?? field.default_value) : emptyToNull(field.default_value);
    return {
      script_id: scriptId,
      name,
      label,
      field_type: field.field_type,
      required: true,
      options: field.options,
      sort_order: position,
      timing: field.timing,
      multiple: field.multiple,
      extensions: emptyToNull(field.extensions),
      min_val: field.min_val,
      max_val: field.max_val,
      integer_only: field.integer_only,
      pattern: emptyToNull(field.pattern),
      default_value: defaultValue ?? null,
      allow_empty: field.allow_empty,
    };
  });
}

/** Why a field's label keeps the list from being saved. */
export type LabelProblem = "empty" | "duplicate";

/**
 * By field id, the labels that keep the definitions from being saved: a blank
 * one, and one that names the same input as another field (the core would
 * merge the two fields, keeping one type and one remembered value). A field
 * not stored yet (id "") is named by the core, as "field_" and its position.
 */
export function labelProblems(fields: InputField[]): ReadonlyMap<string, LabelProblem> {
  const sorted = byOrder(fields);
  const names = sorted.map(requestName);
  const problems = new Map<string, LabelProblem>();
  sorted.forEach((field, at) => {
    if (field.label.trim() === "") {
      if (field.id !== "") problems.set(field.id, "empty");
    } else if (names.some((name, other) => other !== at && name === names[at])) {
      problems.set(field.id, "duplicate");
    }
  });
  return problems;
}

/** A field with some settings changed, and the settings those changes rule out. */
export function changeField(field: InputField, changes: Partial<InputField>): InputField {
  const next = { ...field, ...changes };
  if (changes.field_type !== undefined) {
    if (RUNTIME_ONLY_TYPES.includes(changes.field_type) && field.timing !== "runtime") {
      next.timing = "runtime";
      next.default_value = null;
    }
    if (changes.field_type !== "file") {
      next.multiple = false;
      next.extensions = null;
    }
  }
  if (changes.timing === "preset") {
    next.multiple = false;
    next.last_value = null;
  }
  if (changes.timing === "runtime") next.default_value = null;
  // The trimmed label is the name the script reads and the values are kept
  // under, as it is saved; a blank one keeps the old name.
  if (changes.label !== undefined && changes.label.trim() !== "") next.name = changes.label.trim();
  return next;
}

/** The list with one field changed (see `changeField`). */
export function updateField(fields: InputField[], id: string, changes: Partial<InputField>): InputField[] {
  return fields.map((field) => (field.id === id ? changeField(field, changes) : field));
}

/**
 * The code with every `inputs["old"]` and `inputs['old']` reading `new`
 * instead, each keeping its quotes. The old name is matched as plain text.
 */
export function renameFieldReferences(code: string, oldName: string, newName: string): string {
  let result = code;
  for (const quote of ['"', "'"]) {
    result = result.split(`inputs[${quote}${oldName}${quote}]`).join(`inputs[${quote}${newName}${quote}]`);
  }
  return result;
}

const REFERENCE = /inputs\[["']([^"']+)["']\]/g;

/** The names the code reads from `inputs[...]` that no field has, in order of first use. */
export function unresolvedVariables(code: string, fields: InputField[]): string[] {
  const known = new Set(fields.map((field) => field.name));
  const names = new Set<string>();
  for (const match of code.matchAll(REFERENCE)) names.add(match[1] as string);
  return [...names].filter((name) => !known.has(name));
}

/**
 * The list after dragging one field onto another's place, every `sort_order`
 * its new position; null when nothing moves.
 */
export function moveField(fields: InputField[], activeId: string, overId: string): InputField[] | null {
  if (activeId === overId) return null;
  const sorted = byOrder(fields);
  const from = sorted.findIndex((field) => field.id === activeId);
  const to = sorted.findIndex((field) => field.id === overId);
  if (from === -1 || to === -1) return null;
  const [moved] = sorted.splice(from, 1);
  sorted.splice(to, 0, moved as InputField);
  return sorted.map((field, position) => ({ ...field, sort_order: position }));
}

/** The file picker's filter of a field: its extensions as written (case kept), or everything. */
export function browseFilters(extensions: string | null): DialogFilter[] {
  const list = (extensions ?? "")
    .split(",")
    .map((part) => part.trim().replace(/^\./, ""))
    .filter((part) => part !== "");
  if (list.length === 0) return [{ name: "All", extensions: ["*"] }];
  return [{ name: list.join(", "), extensions: list }];
}

/** The prompt that asks a language model to remove a deleted field from the code. */
export function fixPrompt(request: string, code: string): string {
  return `${request}\n\n\`\`\`python\n${code}\n\`\`\``;
}

/** Whether a preset field still waits for its value. */
export function isEmptyPreset(field: InputField, values: PresetValues): boolean {
  return (
    field.timing === "preset" &&
    !field.allow_empty &&
    field.label.trim() !== "" &&
    (values[field.name] ?? "").trim() === ""
  );
}
