// How the fields a code block proposes compare with a script's fields, and how
// the ones the user accepts are merged in. Fields the block does not mention
// always stay.
import { listInputFields, saveInputFields } from "../api";
import type { CreateInputFieldRequest, InputField } from "../api/types";
import type { BlockField } from "./fieldsBlock";

export interface ChangedField {
  existing: InputField;
  proposed: BlockField;
  differences: string[];
}

export interface FieldsDiff {
  /** Proposed fields whose name no current field has. */
  added: BlockField[];
  changed: ChangedField[];
  unchanged: BlockField[];
}

const MISSING = "—";
const shown = (value: string | number | null | undefined) =>
  value === null || value === undefined || value === "" ? MISSING : String(value);
/** Empty texts and absent values are the same "none". */
const orNone = <T>(value: T | null | undefined) => (value === undefined || value === "" ? null : value);

/** The difference texts of a current field and a proposed one; label, required and default are not compared. */
export function fieldDifferences(existing: InputField, proposed: BlockField): string[] {
  const differences: string[] = [];
  const compare = (key: string, old: unknown, next: unknown) => {
    if (old !== next) differences.push(`${key}: ${String(old)} → ${String(next)}`);
  };
  compare("type", existing.field_type, proposed.field_type);
  compare("timing", existing.timing, proposed.timing);
  compare("multiple", Boolean(existing.multiple), proposed.multiple);
  compare("allow_empty", Boolean(existing.allow_empty), proposed.allow_empty);
  if (orNone(existing.extensions) !== orNone(proposed.extensions)) {
    differences.push(`extensions: ${shown(existing.extensions)} → ${shown(proposed.extensions)}`);
  }
  if ((existing.options ?? []).join("|") !== (proposed.options ?? []).join("|")) {
    differences.push("options が変更されています");
  }
  if (orNone(existing.min_val) !== orNone(proposed.min_val)) {
    differences.push(`min_val: ${shown(existing.min_val)} → ${shown(proposed.min_val)}`);
  }
  if (orNone(existing.max_val) !== orNone(proposed.max_val)) {
    differences.push(`max_val: ${shown(existing.max_val)} → ${shown(proposed.max_val)}`);
  }
  compare("integer_only", Boolean(existing.integer_only), proposed.integer_only);
  if (orNone(existing.pattern) !== orNone(proposed.pattern)) differences.push("pattern が変更されています");
  return differences;
}

/** Sorts the proposed fields into added, changed and unchanged, in block order. */
export function diffFields(current: InputField[], proposed: BlockField[]): FieldsDiff {
  const byName = new Map<string, InputField>();
  for (const field of current) byName.set(field.name, field); // a later field of the same name wins
  const diff: FieldsDiff = { added: [], changed: [], unchanged: [] };
  for (const field of proposed) {
    const existing = byName.get(field.name);
    if (!existing) {
      diff.added.push(field);
      continue;
    }
    const differences = fieldDifferences(existing, field);
    if (differences.length === 0) diff.unchanged.push(field);
    else diff.changed.push({ existing, proposed: field, differences });
  }
  return diff;
}

/**
 * A current field with the proposed settings. Identity, order, label and the
 * remembered input stay, so a changed field keeps what the user last typed.
 */
export function mergeChangedField(existing: InputField, proposed: BlockField): InputField {
  return {
    ...existing,
    label: existing.label.trim() === "" ? proposed.name : existing.label,
    field_type: proposed.field_type,
    timing: proposed.timing,
    multiple: proposed.multiple,
    allow_empty: proposed.allow_empty,
    required: proposed.required,
    options: proposed.options,
    extensions: proposed.extensions,
    min_val: proposed.min_val,
    max_val: proposed.max_val,
    integer_only: proposed.integer_only,
    pattern: proposed.pattern,
    default_value: orNone(existing.default_value) ?? proposed.default_value,
  };
}

/** A new field of the script from a proposal; its label is its name. */
export function newFieldFromBlock(proposed: BlockField, scriptId: string): InputField {
  return {
    id: "",
    script_id: scriptId,
    name: proposed.name,
    label: proposed.name,
    field_type: proposed.field_type,
    required: proposed.required,
    options: proposed.options,
    sort_order: 0,
    timing: proposed.timing,
    multiple: proposed.multiple,
    last_value: null,
    extensions: proposed.extensions,
    min_val: proposed.min_val,
    max_val: proposed.max_val,
    integer_only: proposed.integer_only,
    pattern: proposed.pattern,
    default_value: proposed.default_value,
    allow_empty: proposed.allow_empty,
  };
}

/**
 * The script's fields with the accepted proposals merged in: changed ones in
 * their place, added ones (unless the name is already there) after the rest,
 * each `sort_order` its position.
 */
export function mergeBlockFields(
  current: InputField[],
  added: BlockField[],
  changed: BlockField[],
  scriptId: string,
): InputField[] {
  const merged = [...current].sort((a, b) => a.sort_order - b.sort_order);
  for (const proposed of changed) {
    const index = merged.findLastIndex((field) => field.name === proposed.name);
    if (index !== -1) merged[index] = mergeChangedField(merged[index] as InputField, proposed);
  }
  for (const proposed of added) {
    if (!merged.some((field) => field.name === proposed.name)) merged.push(newFieldFromBlock(proposed, scriptId));
  }
  return merged.map((field, position) => ({ ...field, sort_order: position }));
}

/** The `save_input_fields` list of merged fields, sent as they are. */
export function blockFieldRequests(fields: InputField[], scriptId: string): CreateInputFieldRequest[] {
  return fields.map((field, position) => ({
    script_id: scriptId,
    name: field.name,
    label: field.label,
    field_type: field.field_type,
    required: field.required,
    options: field.options,
    sort_order: position,
    timing: field.timing,
    multiple: field.multiple,
    extensions: field.extensions,
    min_val: field.min_val,
    max_val: field.max_val,
    integer_only: field.integer_only,
    pattern: field.pattern,
    default_value: field.default_value,
    allow_empty: field.allow_empty,
  }));
}

/**
 * Saves the script's fields with the accepted proposals and answers the fields
 * as stored (with the new ids). A failure rejects with the core's error text
 * and leaves the stored fields as they were.
 */
export async function applyBlockFields(
  scriptId: string,
  current: InputField[],
  added: BlockField[],
  changed: BlockField[],
): Promise<InputField[]> {
  const merged = mergeBlockFields(current, added, changed, scriptId);
  await saveInputFields(scriptId, blockFieldRequests(merged, scriptId));
  return listInputFields(scriptId);
}
