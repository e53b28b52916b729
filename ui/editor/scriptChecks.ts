// What the script page tells about a script while it is edited: the problems
// that keep it from running, in a fixed order, and the warnings about how the
// code reads its fields.
import type { InputField } from "../api/types";
import type { TextKey, Translate } from "../i18n";
import {
  findDuplicateLabels,
  findUnnamedFields,
  validateFieldValues,
  type FieldError,
  type FieldErrorKind,
  type FieldValues,
} from "../fields";

export type PageError = FieldError;

export interface CodeWarning {
  /** A short code-like text. */
  technical: string;
  /** A sentence for the user. */
  plain: string;
}

export function pageProblems(fields: InputField[], values: FieldValues, invalidPaths: readonly string[]): PageError[] {
  const problems: PageError[] = [
    ...findUnnamedFields(fields).map((field): PageError => ({ kind: "unnamed", field })),
    ...findDuplicateLabels(fields).map((field): PageError => ({ kind: "duplicate_name", field })),
    ...validateFieldValues(fields, values, "preset").allErrors,
  ];
  for (const name of invalidPaths) {
    const field = fields.find((candidate) => candidate.name === name);
    if (!field) continue;
    const value = values[name];
    problems.push({ kind: "invalid_path", field, value: Array.isArray(value) ? (value[0] ?? "") : (value ?? "") });
  }
  return problems;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");


export function codeWarnings(code: string, fields: InputField[], t: Translate): CodeWarning[] {
  const warnings: CodeWarning[] = [];
  for (const field of fields) {
    const label = field.label.trim();
    if (label === "") continue;
    const access = `inputs\\[["']${escapeRegExp(label)}["']\\]`;
    const written = `inputs["${label}"]`;
    if (!new RegExp(access).test(code)) {
      warnings.push({
        technical: `${written} ${t("codeWarning.unusedTechnical")}`,
        plain: t("codeWarning.unusedPlain", { name: label }),
      });
      continue;
    }
    if (field.field_type === "checkbox" && new RegExp(`${access}\\s*==\\s*(True|False)(?!["'])`).test(code)) {
      warnings.push({
        technical: `${written} == True/False → == "true"/"false"`,
        plain: t("codeWarning.checkboxPlain", { name: label }),
      });
    }
  }
  return warnings;
}

const STRIP_ORDER: Array<{ kind: FieldErrorKind; key: TextKey }> = [
  { kind: "unnamed", key: "validation.unnamedFields" },
  { kind: "duplicate_name", key: "validation.duplicateFields" },
  { kind: "missing", key: "validation.missingFields" },
  { kind: "extension_mismatch", key: "validation.extensionMismatches" },
  { kind: "invalid_path", key: "validation.pathsNotFound" },
  { kind: "number_invalid", key: "validation.numbersOutOfRange" },
  { kind: "pattern_mismatch", key: "validation.invalidFormats" },
];

function numberLimits(field: InputField, t: Translate): string {
  const limits: string[] = [];
  if (field.min_val != null) limits.push(t("validation.minValue", { val: field.min_val }));
  if (field.max_val != null) limits.push(t("validation.maxValue", { val: field.max_val }));
  if (field.integer_only) limits.push(t("validation.integerOnly"));
  return limits.join(", ");
}

function entry(problem: PageError, t: Translate): string {
  const label = problem.field.label.trim();
  switch (problem.kind) {
    case "extension_mismatch":
      return `${label} (${problem.field.extensions ?? ""})`;
    case "number_invalid":
      return `${label} (${numberLimits(problem.field, t)})`;
    default:
      return label;
  }
}

/** One line per kind of problem present, in the strip's order. */
export function problemLines(problems: readonly PageError[], t: Translate): string[] {
  const lines: string[] = [];
  for (const { kind, key } of STRIP_ORDER) {
    const found = problems.filter((problem) => problem.kind === kind);
    if (found.length === 0) continue;
    if (kind === "unnamed") {
      lines.push(t(key, { count: found.length }));
      continue;
    }
    const entries = found.map((problem) => entry(problem, t));
    const listed = kind === "duplicate_name" ? [...new Set(entries)] : entries;
    lines.push(t(key, { fields: listed.join(", ") }));
  }
  return lines;
}

/** The values a run starts with, as the console shows them: every preset value, then the runtime ones over them. */
export function runInputSnapshot(fields: InputField[], values: FieldValues, runtimeValues: FieldValues): string {
  const inputs: FieldValues = {};
  for (const field of fields) {
    if (field.timing === "preset") inputs[field.name] = values[field.name] ?? "";
  }
  Object.assign(inputs, runtimeValues);
  return JSON.stringify(inputs, null, 2);
}

/** The stored default of every preset field that has one and no value on the page yet. */
export function withPresetDefaults(fields: InputField[], values: Record<string, string>): Record<string, string> {
  const next = { ...values };
  for (const field of fields) {
    if (field.timing === "preset" && field.default_value && !Object.hasOwn(next, field.name)) {
      next[field.name] = field.default_value;
    }
  }
  return next;
}
