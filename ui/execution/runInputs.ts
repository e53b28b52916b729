// What a page that starts a run shows of its inputs, and how it reads the
// core's refusal of a second run of the same script.
import type { InputField } from "../api/types";
import { presetValues } from "../fields";

/**
 * The run's input values as the console keeps them: every preset field with
 * its stored value ("" when none), the values given at run time on top, as
 * JSON with a two-space indent.
 */
export function inputSnapshot(fields: InputField[], runtimeValues: Record<string, unknown>): string {
  return JSON.stringify({ ...presetValues(fields), ...runtimeValues }, null, 2);
}

const ALREADY_RUNNING = "This script is already running";

/** Whether execute_script refused because the script runs already (started elsewhere). */
export function isAlreadyRunning(error: unknown): boolean {
  return typeof error === "string" && error.includes(ALREADY_RUNNING);
}

/** The fields a run asks for when it starts, in their order. */
export function runtimeFields(fields: InputField[]): InputField[] {
  return fields.filter((field) => field.timing === "runtime").sort((a, b) => a.sort_order - b.sort_order);
}

/**
 * The value a runtime field starts from: its last value when restoring (a list
 * field's last value read as a JSON list), else empty; a check box starts on.
 */
export function initialRuntimeValue(field: InputField, restore: boolean): string | string[] {
  const stored = restore ? field.last_value : null;
  if (field.multiple) return storedList(stored);
  if (field.field_type === "checkbox") return stored ?? "true";
  return stored ?? "";
}

function storedList(stored: string | null): string[] {
  if (stored === null) return [];
  try {
    const parsed: unknown = JSON.parse(stored);
    return Array.isArray(parsed) ? parsed.map(String) : [stored];
  } catch {
    return [];
  }
}

export function initialRuntimeValues(fields: InputField[], restore: boolean): Record<string, string | string[]> {
  return Object.fromEntries(fields.map((field) => [field.name, initialRuntimeValue(field, restore)]));
}

/** Restoring the last values is on unless the setting reads exactly "false". */
export const restoresLastInput = (setting: string | null | undefined) => setting !== "false";
