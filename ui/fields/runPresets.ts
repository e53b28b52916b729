// What stands in the way of starting a run with the values stored for its
// preset fields. The library page and the runner window both ask this before
// a run; the path check is theirs to give (the core's check_path_exists).
import type { InputField } from "../api/types";
import { describeFieldError, findMissingPaths, validatePresetDefaults } from "./validation";

export type PathCheck = (path: string, expectDir: boolean) => Promise<boolean>;

export interface RunPresetCheck {
  /**
   * One long-form message per finding: the value checks in their order, then
   * the paths that do not exist. Empty when the run may start.
   */
  errors: string[];
  /** Whether the run asks for values when it starts. */
  hasRuntimeFields: boolean;
}

/** The stored value of every preset field by its name; "" where none is stored. */
export function presetValues(fields: InputField[]): Record<string, string> {
  const values: Record<string, string> = {};
  for (const field of fields) {
    if (field.timing === "preset") values[field.name] = field.default_value ?? "";
  }
  return values;
}

/** Checks a script's preset values as a run would use them. */
export async function checkRunPresets(fields: InputField[], pathExists: PathCheck): Promise<RunPresetCheck> {
  const values = presetValues(fields);
  const { allErrors } = validatePresetDefaults(fields);
  const missingPaths = await findMissingPaths(fields, values, pathExists);
  return {
    errors: [
      ...allErrors.map(describeFieldError),
      ...missingPaths.map((field) => describeFieldError({ kind: "invalid_path", field, value: values[field.name] })),
    ],
    hasRuntimeFields: fields.some((field) => field.timing === "runtime"),
  };
}
