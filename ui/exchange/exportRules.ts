import type { ExportWarnings } from "../api";

// The rules of the export dialog, apart from its markup.

/** The shortest password an encrypted export accepts, in UTF-16 units as the page counts text. */
export const MIN_PASSWORD_LENGTH = 4;

/** The red line: a password begun but too short. An empty one says nothing. */
export const passwordTooShort = (password: string) =>
  password.length > 0 && password.length < MIN_PASSWORD_LENGTH;

export const canExport = (encrypt: boolean, password: string) =>
  !encrypt || password.length >= MIN_PASSWORD_LENGTH;

/** Which lines the network-path box shows; none means no box. */
export function warningLines(warnings: ExportWarnings | null, includeDefaults: boolean) {
  const inCode = warnings?.inCode === true;
  // Default values only travel in the file while they are included.
  const inFields = warnings?.inFields === true && includeDefaults;
  return { show: inCode || inFields, inCode, inFields };
}

/** A name proposed to the save dialog: "/" cannot be part of a file name here. */
export const safeFileName = (name: string) => name.replaceAll("/", "_");
