// Scripts with input fields, stored through the core as the pages store them.
import type { Locator } from "@playwright/test";
import type { HeadlessCore } from "./headless-core";

export interface FieldSeed {
  name: string;
  label?: string;
  field_type: string;
  timing?: "preset" | "runtime";
  options?: string[];
  allow_empty?: boolean;
  default_value?: string | null;
}

export interface SeedOptions {
  /** When a field is asked unless it says itself: at run time by default. */
  timing?: "preset" | "runtime";
  scriptType?: string | null;
}

/** A script with its fields in the order given. */
export async function scriptWithFields<S extends { id: string } = { id: string }>(
  core: HeadlessCore,
  name: string,
  code: string,
  fields: FieldSeed[],
  { timing = "runtime", scriptType = null }: SeedOptions = {},
): Promise<S> {
  const script = await core.call<S>("create_script", {
    req: { name, description: "", code, group_name: null, script_type: scriptType },
  });
  if (fields.length > 0) {
    await core.call("save_input_fields", {
      scriptId: script.id,
      fields: fields.map((field, at) => ({
        script_id: script.id,
        label: field.name,
        required: true,
        sort_order: at,
        timing,
        multiple: false,
        integer_only: false,
        allow_empty: false,
        ...field,
      })),
    });
  }
  return script;
}

/** Every type of field, asked at run time. */
export const EVERY_TYPE: FieldSeed[] = [
  { name: "text", field_type: "text" },
  { name: "number", field_type: "number" },
  { name: "choice", field_type: "select", options: ["Monthly report for the sales team", "Weekly"] },
  { name: "check", field_type: "checkbox" },
  { name: "day", field_type: "date" },
  { name: "file", field_type: "file" },
  { name: "folder", field_type: "directory" },
  { name: "user", field_type: "username" },
  { name: "secret", field_type: "password", allow_empty: true },
];

/** Picks an entry of one of the page's drop-down lists by its shown label. */
export async function chooseOption(list: Locator, label: string): Promise<void> {
  await list.click();
  await list.page().getByRole("listbox").getByRole("option", { name: label, exact: true }).click();
}
