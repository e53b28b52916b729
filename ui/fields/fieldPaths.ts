// How the value inputs read and offer paths: dialog filters, the shown text of
// a value and the paths of a multiple-file value.
import type { InputField } from "../api/types";
import type { DialogFilter, OpenDialogOptions } from "../platform";
import { parseExtensions } from "./extensions";

/** The dialog filter of a field: its extensions, or everything when it has none. */
export function fileFilters(field: InputField): DialogFilter[] {
  const extensions = parseExtensions(field.extensions);
  if (extensions.length === 0) return [{ name: "All", extensions: ["*"] }];
  return [{ name: extensions.join(", "), extensions }];
}

/** The folder picker of a folder field: it starts in the field's folder, or the home folder while the field holds none. */
export function folderDialog(value: string): OpenDialogOptions {
  const folder = value.trim();
  return folder === "" ? { directory: true } : { directory: true, defaultPath: folder };
}

/** The shown text of a value; a list shows its first path. */
export function textOf(entry: string | string[] | undefined): string {
  if (Array.isArray(entry)) return entry[0] ?? "";
  return entry ?? "";
}

/** The paths of a multiple-file value; a lone text counts as one path. */
export function pathsOf(entry: string | string[] | undefined): string[] {
  if (Array.isArray(entry)) return entry;
  return entry ? [entry] : [];
}

export const fileName = (path: string) => path.split(/[/\\]/).pop() ?? path;
