import i18next from "i18next";

import { invoke } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  /** What the dialog is for; by default what it chooses (a file, files, a folder). */
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  /** Where the dialog starts: this folder, or the folder of this path. */
  defaultPath?: string;
}

export interface SaveDialogOptions {
  /** What the dialog is for; "Save as" by default. */
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open dialog; null when the user cancels. */
export function openDialog(
  options: OpenDialogOptions & { multiple: true },
): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions): Promise<string | null>;
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  // Titled in the interface language, never with the program's name.
  const title =
    options.title ??
    i18next.t(options.directory ? "fileDialog.chooseFolder" : options.multiple ? "fileDialog.chooseFiles" : "fileDialog.chooseFile");
  return invoke("plugin:dialog|open", { ...options, title });
}

/** The native save dialog; null when the user cancels. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { ...options, title: options.title ?? i18next.t("fileDialog.saveAs") });
}
