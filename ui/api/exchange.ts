import { invoke } from "../platform";
import type { Script } from "./types";

// Export and import of scripts and categories as files.

/** Where a single script's file holds network paths. */
export interface ExportWarnings {
  inCode: boolean;
  inFields: boolean;
}

/** One script of a bundle as the import preview sees it. */
export interface BundlePreviewEntry {
  originId: string;
  name: string;
  exists: boolean;
  existingName: string | null;
}

/** What an export file holds, before anything is imported. */
export type ImportPreview =
  | { kind: null; encrypted: true }
  | { kind: "single"; encrypted: false; exists: boolean; existingName: string | null; importName: string }
  | { kind: "bundle"; encrypted: false; category: string | null; entries: BundlePreviewEntry[] };

export type ImportMode = "new" | "update";

// Without a password the key is left out: the core takes that as none.
const withPassword = (args: Record<string, unknown>, password?: string) =>
  password === undefined ? args : { ...args, password };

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
  invoke<ExportWarnings>("check_export_warnings", { id });

export const checkImport = (path: string, password?: string) =>
  invoke<ImportPreview>("check_import", withPassword({ path }, password));

export const importScript = (path: string, mode: ImportMode, password?: string) =>
  invoke<Script>("import_script", withPassword({ path, mode }, password));

/** Answers the number of scripts imported. */
export const importBundle = (
  path: string,
  selectedOriginIds: string[],
  overrideCategory: string | null,
  password?: string,
) => invoke<unknown>("import_bundle", withPassword({ path, selectedOriginIds, overrideCategory }, password));
