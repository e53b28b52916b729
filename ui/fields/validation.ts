// Rules for field definitions and for the values entered for them. The script
// page checks what is being edited, the library page and the runner window check
// the stored preset values before a run, and the runtime-input form checks what
// was typed for one run. All of them share these rules and their message texts.
import type { InputField } from "../api/types";
import { catalogue, type TextKey } from "../i18n";
import { dateParts } from "./dateText";
import { extensionMatches, parseExtensions } from "./extensions";
import { readNumberText } from "./numberText";

export type FieldErrorKind =
  | "unnamed"
  | "duplicate_name"
  | "missing"
  | "extension_mismatch"
  | "invalid_path"
  | "pattern_mismatch"
  | "number_invalid";

export type NumberErrorReason = "nan" | "min" | "max" | "integer";

export interface FieldError {
  kind: FieldErrorKind;
  field: InputField;
  /** The tested text, for findings about a value. */
  value?: string;
  /** Why a number was refused, for "number_invalid". */
  reason?: NumberErrorReason;
}

export interface ValidationResult {
  /** Each field's first finding, by field name. */
  fieldErrors: Record<string, FieldError>;
  /** Every finding, in the order found. */
  allErrors: FieldError[];
}

/** Which fields take part: those filled before the run, those asked at run time, or all. */
export type TimingFilter = "preset" | "runtime" | "both";

/** Values by field name; a multiple-file field holds a list of paths. */
export type FieldValues = Record<string, string | string[]>;

export interface InvalidNumber {
  field: InputField;
  value: string;
  reason: NumberErrorReason;
}

const isBlank = (text: string) => text.trim() === "";

const passesTiming = (field: InputField, timing: TimingFilter) =>
  timing === "both" || field.timing === timing;

/** The value the checks look at: the text itself, or the first path of a list. */
function firstValue(values: FieldValues, name: string): string {
  const entry = values[name];
  if (Array.isArray(entry)) return entry[0] ?? "";
  return entry ?? "";
}

function isEmptyEntry(entry: string | string[] | undefined): boolean {
  if (entry === undefined) return true;
  if (Array.isArray(entry)) return entry.length === 0;
  return isBlank(entry);
}

export function findUnnamedFields(fields: InputField[]): InputField[] {
  return fields.filter((field) => isBlank(field.label));
}

/** Every field whose label repeats an earlier one; the first of each group is not reported. */
export function findDuplicateLabels(fields: InputField[]): InputField[] {
  const seen = new Set<string>();
  const duplicates: InputField[] = [];
  for (const field of fields) {
    const label = field.label.trim();
    if (label === "") continue;
    if (seen.has(label)) duplicates.push(field);
    else seen.add(label);
  }
  return duplicates;
}

/**
 * Fields left empty that must hold something. A check box always has a value
 * (ticked or not), and an unnamed field is reported as unnamed instead.
 */
export function findMissingValues(
  fields: InputField[],
  values: FieldValues,
  timing: TimingFilter = "preset",
): InputField[] {
  return fields.filter(
    (field) =>
      passesTiming(field, timing) &&
      !isBlank(field.label) &&
      field.field_type !== "checkbox" &&
      !field.allow_empty &&
      isEmptyEntry(values[field.name]),
  );
}

/** File fields whose (first) path has an extension outside the field's list. */
export function findExtensionMismatches(
  fields: InputField[],
  values: FieldValues,
  timing: TimingFilter = "preset",
): InputField[] {
  return fields.filter((field) => {
    if (!passesTiming(field, timing) || field.field_type !== "file") return false;
    const extensions = parseExtensions(field.extensions);
    if (extensions.length === 0) return false;
    const value = firstValue(values, field.name);
    return value !== "" && !extensionMatches(value, extensions);
  });
}

/** Number fields whose value is not a number, is out of bounds or is not whole where it must be. */
export function findInvalidNumbers(
  fields: InputField[],
  values: FieldValues,
  timing: TimingFilter = "preset",
): InvalidNumber[] {
  const invalid: InvalidNumber[] = [];
  for (const field of fields) {
    if (!passesTiming(field, timing) || field.field_type !== "number") continue;
    const value = firstValue(values, field.name);
    if (isBlank(value)) continue;
    const reason = numberProblem(field, value);
    if (reason) invalid.push({ field, value, reason });
  }
  return invalid;
}

/**
 * What is wrong with a number field's text, or null. A number is what the
 * core converts for the script (`readNumberText`); the bounds come next, and
 * last whether a field of whole numbers got one.
 */
export function numberProblem(field: InputField, text: string): NumberErrorReason | null {
  const number = readNumberText(text, false);
  if (number === null) return "nan";
  if (field.min_val != null && number < field.min_val) return "min";
  if (field.max_val != null && number > field.max_val) return "max";
  if (field.integer_only && readNumberText(text, true) === null) return "integer";
  return null;
}

/**
 * Text fields whose value the pattern does not match anywhere. A pattern that
 * is not a valid expression never blocks a value: the user could not fix it by
 * typing something else.
 */
export function findPatternMismatches(
  fields: InputField[],
  values: FieldValues,
  timing: TimingFilter = "preset",
): InputField[] {
  return fields.filter((field) => {
    if (!passesTiming(field, timing) || field.field_type !== "text" || !field.pattern) return false;
    const value = firstValue(values, field.name);
    if (isBlank(value)) return false;
    let expression: RegExp;
    try {
      expression = new RegExp(field.pattern);
    } catch {
      return false;
    }
    return !expression.test(value);
  });
}

/** Date fields whose text names no day (typed by hand, or stored so). */
export function findInvalidDates(fields: InputField[], values: FieldValues, timing: TimingFilter = "preset"): InputField[] {
  return fields.filter((field) => {
    if (!passesTiming(field, timing) || field.field_type !== "date") return false;
    const value = firstValue(values, field.name);
    return !isBlank(value) && dateParts(value) === null;
  });
}

export function validateFieldValues(
  fields: InputField[],
  values: FieldValues,
  timing: TimingFilter = "preset",
): ValidationResult {
  const allErrors: FieldError[] = [
    ...findMissingValues(fields, values, timing).map((field): FieldError => ({ kind: "missing", field })),
    ...findExtensionMismatches(fields, values, timing).map(
      (field): FieldError => ({ kind: "extension_mismatch", field, value: firstValue(values, field.name) }),
    ),
    ...findInvalidNumbers(fields, values, timing).map(
      ({ field, value, reason }): FieldError => ({ kind: "number_invalid", field, value, reason }),
    ),
    // A date that names no day has the wrong form as well.
    ...[...findPatternMismatches(fields, values, timing), ...findInvalidDates(fields, values, timing)].map(
      (field): FieldError => ({ kind: "pattern_mismatch", field, value: firstValue(values, field.name) }),
    ),
  ];
  const fieldErrors: Record<string, FieldError> = {};
  for (const error of allErrors) {
    if (!Object.hasOwn(fieldErrors, error.field.name)) fieldErrors[error.field.name] = error;
  }
  return { fieldErrors, allErrors };
}

/** Checks the values stored with the preset fields, as a run would use them. */
export function validatePresetDefaults(fields: InputField[]): ValidationResult {
  const values: FieldValues = {};
  for (const field of fields) {
    if (field.timing === "preset") values[field.name] = field.default_value ?? "";
  }
  return validateFieldValues(fields, values, "preset");
}

/**
 * File and folder fields whose path does not exist (as the kind the field
 * expects). The checks go out one after another; a check that fails is left
 * out rather than reported, since it says nothing about the path.
 */
export async function findMissingPaths(
  fields: InputField[],
  values: FieldValues,
  check: (path: string, expectDir: boolean) => Promise<boolean>,
  timing: TimingFilter = "preset",
): Promise<InputField[]> {
  const missing: InputField[] = [];
  for (const field of fields) {
    if (!passesTiming(field, timing)) continue;
    if (field.field_type !== "file" && field.field_type !== "directory") continue;
    const value = firstValue(values, field.name);
    if (isBlank(value)) continue;
    try {
      if (!(await check(value, field.field_type === "directory"))) missing.push(field);
    } catch {
      // Unknown is not missing.
    }
  }
  return missing;
}

const bound = (value: number | null) => (value == null ? "" : String(value));

function numberTexts(error: FieldError): { long: TextKey; short: TextKey; val?: string } {
  switch (error.reason) {
    case "min":
      return { long: "validation.fieldMinValue", short: "validation.minValue", val: bound(error.field.min_val) };
    case "max":
      return { long: "validation.fieldMaxValue", short: "validation.maxValue", val: bound(error.field.max_val) };
    case "integer":
      return { long: "validation.fieldIntegerOnly", short: "validation.integerOnly" };
    default:
      return { long: "validation.fieldNotANumber", short: "validation.notANumber" };
  }
}

function texts(error: FieldError): { long: TextKey; short: TextKey; val?: string } {
  switch (error.kind) {
    case "unnamed":
      return { long: "validation.unnamedField", short: "validation.unnamedField" };
    case "duplicate_name":
      return { long: "validation.duplicateField", short: "validation.duplicateName" };
    case "missing":
      return { long: "validation.fieldRequired", short: "validation.required" };
    case "extension_mismatch":
      return { long: "validation.extensionMismatch", short: "validation.extensionMismatch" };
    case "invalid_path":
      return { long: "validation.pathNotFound", short: "validation.pathNotFoundShort" };
    case "pattern_mismatch":
      return { long: "validation.fieldInvalidFormat", short: "validation.invalidFormat" };
    case "number_invalid":
      return numberTexts(error);
  }
}

function message(error: FieldError, which: "long" | "short"): string {
  const { val, ...keys } = texts(error);
  return catalogue.t(keys[which], {
    label: error.field.label,
    extensions: error.field.extensions ?? "",
    ...(val === undefined ? {} : { val }),
  });
}

/** The long text, naming the field by its label; for lists of problems. */
export function describeFieldError(error: FieldError): string {
  return message(error, "long");
}

/** The short text shown under the field's own input. */
export function shortFieldError(error: FieldError): string {
  return message(error, "short");
}

export function fieldErrorMessages(
  fieldErrors: Record<string, FieldError>,
  format: (error: FieldError) => string = shortFieldError,
): Record<string, string> {
  return Object.fromEntries(Object.entries(fieldErrors).map(([name, error]) => [name, format(error)]));
}
