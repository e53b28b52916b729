// A script's code may carry its input fields as a commented-out JSON block
// between two marker lines, as the prompts for language models ask for it.
// This module finds and checks such a block; it never rewrites the code. Its
// messages are Japanese whatever the interface language, since they describe
// the model's output, which the prompts ask for in that form.
import { FIELD_TYPES } from "./fieldEditorModel";

// A block may name every type the field editor offers.
export const BLOCK_FIELD_TYPES = FIELD_TYPES;
export const BLOCK_TIMINGS = ["preset", "runtime"] as const;
export const MAX_BLOCK_FIELDS = 100;
/** In UTF-16 units, after trimming. */
export const MAX_FIELD_NAME_LENGTH = 50;
export const MAX_OPTIONS = 50;
/** In UTF-16 units. */
export const MAX_OPTION_LENGTH = 100;

// Per line ("m"): JavaScript ends lines at LF, CR, U+2028 and U+2029, so code
// with Windows line ends is read alike. Letter case counts.
export const BLOCK_START = /^[ \t]*#[ \t]*=+[ \t]*dovex[:\-_ ]?fields[ \t]*=+[ \t]*$/m;
export const BLOCK_END = /^[ \t]*#[ \t]*=+[ \t]*\/[ \t]*dovex[:\-_ ]?fields[ \t]*=+[ \t]*$/m;

// "#" with at most one blank after it; a second blank stays (JSON ignores it).
const COMMENT_PREFIX = /^[ \t]*#[ \t]?/;

/** One field the block proposes, checked and normalised. */
export interface BlockField {
  name: string;
  field_type: string;
  timing: string;
  multiple: boolean;
  allow_empty: boolean;
  required: boolean;
  options: string[] | null;
  extensions: string | null;
  min_val: number | null;
  max_val: number | null;
  integer_only: boolean;
  pattern: string | null;
  default_value: string | null;
}

export interface BlockParse {
  /** Both markers were found. */
  found: boolean;
  /** The accepted fields, in block order. */
  fields: BlockField[];
  errors: string[];
}

export type BlockFieldCheck = { field: BlockField; errors?: undefined } | { field?: undefined; errors: string[] };

/** The block's body without its comment prefixes, trimmed; null without a block. */
export function findFieldsBlock(code: string): string | null {
  const start = BLOCK_START.exec(code);
  if (!start) return null;
  const after = code.slice(start.index + start[0].length);
  const end = BLOCK_END.exec(after);
  if (!end) return null;
  return after
    .slice(0, end.index)
    .split("\n")
    .map((line) => line.replace(COMMENT_PREFIX, ""))
    .join("\n")
    .trim();
}

const failed = (message: string): BlockParse => ({ found: true, fields: [], errors: [message] });

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The block of the code with its accepted fields and every problem found. */
export function parseFieldsBlock(code: string): BlockParse {
  const body = findFieldsBlock(code);
  if (body === null) return { found: false, fields: [], errors: [] };
  if (body === "") return failed("フィールド定義ブロックが空です");
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch (error) {
    return failed(`JSON として解析できませんでした: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (!isObject(value) || !Array.isArray(value.fields)) {
    return failed('ブロックは { "fields": [...] } の形式である必要があります');
  }
  const elements: unknown[] = value.fields;
  if (elements.length === 0) return failed("フィールドが0件です");
  if (elements.length > MAX_BLOCK_FIELDS) return failed(`フィールド数が上限(${MAX_BLOCK_FIELDS}個)を超えています`);

  const fields: BlockField[] = [];
  const errors: string[] = [];
  const names = new Set<string>();
  elements.forEach((element, index) => {
    const checked = checkBlockField(element, index + 1);
    if (checked.errors) {
      errors.push(...checked.errors);
    } else if (names.has(checked.field.name)) {
      errors.push(`#${index + 1}: フィールド名 "${checked.field.name}" が重複しています`);
    } else {
      names.add(checked.field.name);
      fields.push(checked.field);
    }
  });
  return { found: true, fields, errors };
}

/** Absent and null members count alike. */
const present = (value: unknown) => value !== undefined && value !== null;

function checkName(name: unknown): string[] {
  if (typeof name !== "string" || name.trim() === "") return ["name が空または文字列ではありません"];
  const trimmed = name.trim();
  const problems: string[] = [];
  if (trimmed.length > MAX_FIELD_NAME_LENGTH) problems.push(`name が長すぎます（${MAX_FIELD_NAME_LENGTH}文字以内）`);
  if (/[\n\r"\\]/.test(trimmed)) problems.push('name に使えない文字（改行、" 、\\）が含まれています');
  return problems;
}

function checkOptions(options: unknown): string[] {
  if (!present(options)) return [];
  if (!Array.isArray(options)) return ["options は配列である必要があります"];
  const problems: string[] = [];
  if (options.length > MAX_OPTIONS) problems.push(`options の数が上限(${MAX_OPTIONS}個)を超えています`);
  if (options.some((option) => typeof option !== "string" || option.length > MAX_OPTION_LENGTH)) {
    problems.push(`options の各要素は ${MAX_OPTION_LENGTH} 文字以内の文字列である必要があります`);
  }
  return problems;
}

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function checkBounds(minimum: unknown, maximum: unknown): string[] {
  const problems: string[] = [];
  if (present(minimum) && !isFiniteNumber(minimum)) problems.push("min_val は数値である必要があります");
  if (present(maximum) && !isFiniteNumber(maximum)) problems.push("max_val は数値である必要があります");
  if (isFiniteNumber(minimum) && isFiniteNumber(maximum) && minimum > maximum) {
    problems.push("min_val が max_val より大きいです");
  }
  return problems;
}

function checkPattern(pattern: unknown): string[] {
  if (!present(pattern)) return [];
  if (typeof pattern !== "string") return ["pattern は文字列である必要があります"];
  try {
    new RegExp(pattern);
  } catch {
    return ["pattern が不正な正規表現です"];
  }
  return [];
}

/** The normalised extension list ("xlsx,csv"), null for none, or undefined when malformed. */
function extensionsOf(value: unknown): string | null | undefined {
  if (!present(value)) return null;
  const texts = typeof value === "string" ? [value] : value;
  if (!Array.isArray(texts) || !texts.every((text) => typeof text === "string")) return undefined;
  const parts = (texts as string[])
    .flatMap((text) => text.split(","))
    .map((part) => {
      const trimmed = part.trim();
      return (trimmed.startsWith(".") ? trimmed.slice(1) : trimmed).toLowerCase();
    })
    .filter((part) => part !== "");
  return parts.length > 0 ? parts.join(",") : null;
}

const isOneOf = (list: readonly string[], value: unknown) => typeof value === "string" && list.includes(value);

/**
 * Checks the element at `position` (from 1): the accepted field, or every
 * message about it, each starting with "#" and the position.
 */
export function checkBlockField(element: unknown, position: number): BlockFieldCheck {
  const prefix = (text: string) => `#${position}: ${text}`;
  if (!isObject(element)) return { errors: [prefix("フィールドはオブジェクトである必要があります")] };

  const problems = [...checkName(element.name)];
  if (!isOneOf(BLOCK_FIELD_TYPES, element.field_type)) {
    problems.push(`field_type が不正です: ${String(element.field_type)}`);
  }
  if (present(element.timing) && !isOneOf(BLOCK_TIMINGS, element.timing)) {
    problems.push(`timing が不正です: ${String(element.timing)}`);
  }
  problems.push(...checkOptions(element.options), ...checkBounds(element.min_val, element.max_val));
  problems.push(...checkPattern(element.pattern));
  const extensions = extensionsOf(element.extensions);
  if (extensions === undefined) problems.push("extensions は文字列または文字列の配列である必要があります");
  if (present(element.default_value) && typeof element.default_value !== "string") {
    problems.push("default_value は文字列である必要があります");
  }
  if (problems.length > 0) return { errors: problems.map(prefix) };

  const type = element.field_type as string;
  const timing = type === "checkbox" || type === "select" ? "runtime" : ((element.timing as string | null) ?? "runtime");
  const keepsDefault = !["file", "directory", "password", "username"].includes(type);
  return {
    field: {
      name: (element.name as string).trim(),
      field_type: type,
      timing,
      multiple: element.multiple === true && type === "file" && timing === "runtime",
      allow_empty: element.allow_empty === true && type !== "checkbox",
      required: element.required !== false,
      options: (element.options as string[] | null | undefined) ?? null,
      extensions: extensions ?? null,
      min_val: (element.min_val as number | null | undefined) ?? null,
      max_val: (element.max_val as number | null | undefined) ?? null,
      integer_only: element.integer_only === true,
      pattern: (element.pattern as string | null | undefined) ?? null,
      default_value: keepsDefault ? ((element.default_value as string | null | undefined) ?? null) : null,
    },
  };
}
