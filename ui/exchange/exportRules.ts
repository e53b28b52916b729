import type { ExportWarnings } from "../api";

// The rules of the export dialog, apart from its markup.

/** The shortest password an encrypted export accepts, in UTF-16 units as the page counts text. */
export const MIN_PASSWORD_LENGTH = 4;

/** The red line: a password begun but too short. An empty one says nothing. */
export const passwordTooShort = (password: string) =>
  password.length > 0 && password.length < MIN_PASSWORD_LENGTH;

/** The password is typed twice: a typing mistake would lock the file for good. */
export const passwordsDiffer = (password: string, confirmation: string) =>
  confirmation.length > 0 && confirmation !== password;

/** The one message line under the password boxes, if any. */
export function passwordProblem(password: string, confirmation: string): "tooShort" | "mismatch" | null {
  if (passwordTooShort(password)) return "tooShort";
  return passwordsDiffer(password, confirmation) ? "mismatch" : null;
}

export const canExport = (encrypt: boolean, password: string, confirmation: string) =>
  !encrypt || (password.length >= MIN_PASSWORD_LENGTH && confirmation === password);

/** Which lines the network-path box shows; none means no box. */
export function warningLines(warnings: ExportWarnings | null, includeDefaults: boolean) {
  const inCode = warnings?.inCode === true;
  // Default values only travel in the file while they are included.
  const inFields = warnings?.inFields === true && includeDefaults;
  return { show: inCode || inFields, inCode, inFields };
}

/** A name proposed to the save dialog: "/" cannot be part of a file name here. */
export const safeFileName = (name: string) => name.replaceAll("/", "_");
