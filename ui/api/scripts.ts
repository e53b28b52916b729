import { invoke } from "../platform";
import type {
  CreateInputFieldRequest,
  CreateScriptRequest,
  InputField,
  Script,
  ScriptSummary,
  UpdateScriptRequest,
} from "./types";

/**
 * The most characters the core stores in a script's name or description and
 * in a category's name: the inputs that edit them take no more.
 */
export const MAX_TEXT_LENGTH = 10_000;

export const listScripts = () => invoke<Script[]>("list_scripts");

/** Every script in the list's order, without its code. */
export const listScriptSummaries = () => invoke<ScriptSummary[]>("list_script_summaries");

export const getScript = (id: string) => invoke<Script>("get_script", { id });

export const createScript = (req: CreateScriptRequest) => invoke<Script>("create_script", { req });

export const updateScript = (req: UpdateScriptRequest) => invoke<Script>("update_script", { req });

export const deleteScript = (id: string) => invoke<void>("delete_script", { id });

export const duplicateScript = (id: string) => invoke<Script>("duplicate_script", { id });

/** Resolves with the new favourite state. */
export const toggleFavorite = (id: string) => invoke<boolean>("toggle_favorite", { id });

export const reorderScripts = (ids: string[]) => invoke<void>("reorder_scripts", { ids });

export const listInputFields = (scriptId: string) =>
  invoke<InputField[]>("list_input_fields", { scriptId });

export const saveInputFields = (scriptId: string, fields: CreateInputFieldRequest[]) =>
  invoke<void>("save_input_fields", { scriptId, fields });

/** Values by field name. */
export const savePresetValues = (scriptId: string, values: Record<string, string>) =>
  invoke<void>("save_preset_values", { scriptId, values });

/** The category commands resolve with the number of scripts they changed. */
export const renameCategory = (oldName: string, newName: string) =>
  invoke<number>("rename_category", { oldName, newName });

export const unsetCategory = (name: string) => invoke<number>("unset_category", { name });

export const deleteCategoryScripts = (name: string) =>
  invoke<number>("delete_category_scripts", { name });
