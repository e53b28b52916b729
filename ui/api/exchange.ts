import { invoke } from "../platform";

// Export and import of scripts and categories as files. The answers of the
// checks keep their own shapes until the pages that show them are built.

export const exportScript = (id: string, path: string, includeDefaults: boolean) =>
  invoke<void>("export_script", { id, path, includeDefaults });

export const exportScriptEncrypted = (
  id: string,
  path: string,
  includeDefaults: boolean,
  password: string,
) => invoke<void>("export_script_encrypted", { id, path, includeDefaults, password });

export const exportCategory = (category: string, path: string, includeDefaults: boolean) =>
  invoke<void>("export_category", { category, path, includeDefaults });

export const exportCategoryEncrypted = (
  category: string,
  path: string,
  includeDefaults: boolean,
  password: string,
) => invoke<void>("export_category_encrypted", { category, path, includeDefaults, password });

export const checkExportWarnings = (id: string) =>
  invoke<unknown>("check_export_warnings", { id });

export const checkImport = (path: string, password?: string) =>
  invoke<unknown>("check_import", { path, password });

export const importScript = (path: string, mode: string, password?: string) =>
  invoke<unknown>("import_script", { path, mode, password });

export const importBundle = (
  path: string,
  selectedOriginIds: string[],
  overrideCategory?: string,
  password?: string,
) => invoke<unknown>("import_bundle", { path, selectedOriginIds, overrideCategory, password });
