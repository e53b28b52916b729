// What the Python interpreter shipped with this build offers scripts, as the
// build probed it (environment.json, embedded into the pages). The prompt
// builder tells the assistant exactly this, never another platform's list.
import embedded from "dovex:environment";

export interface ShippedLibrary {
  /** The name scripts are told, e.g. "OpenCV (cv2)". */
  name: string;
  /** The module a script imports, e.g. "cv2". */
  module: string;
  imports: boolean;
  version: string | null;
}

export interface ShippedLocale {
  /** The name a script sets, e.g. "ja_JP.UTF-8". */
  name: string;
  /** Whether a run can set it (setlocale takes it). */
  available: boolean;
}

export interface ShippedEnvironment {
  /** The interpreter's version, e.g. "3.11.2". */
  python: string;
  libraries: ShippedLibrary[];
  locales: ShippedLocale[];
}

function isLibrary(value: unknown): value is ShippedLibrary {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.name === "string" &&
    typeof entry.module === "string" &&
    typeof entry.imports === "boolean" &&
    (entry.version === null || typeof entry.version === "string")
  );
}

function isLocale(value: unknown): value is ShippedLocale {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return typeof entry.name === "string" && typeof entry.available === "boolean";
}

/** environment.json as the build wrote it; null when it is not a record of that shape. */
export function readEnvironment(value: unknown): ShippedEnvironment | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  if (typeof record.python !== "string" || !Array.isArray(record.libraries)) return null;
  if (!record.libraries.every(isLibrary)) return null;
  if (!Array.isArray(record.locales) || !record.locales.every(isLocale)) return null;
  return { python: record.python, libraries: record.libraries, locales: record.locales };
}

/** The environment of this build (null only in a page build made without it, as in unit tests). */
export const shippedEnvironment: ShippedEnvironment | null = readEnvironment(embedded);

/** The prompt's interpreter line: "- Python 3.11.2". */
export function pythonLine(environment: ShippedEnvironment): string {
  return `- Python ${environment.python}`;
}

// Windows-only libraries are never offered, even if something by that name imported.
const windowsOnlyModules = new Set(["win32com", "win32api"]);

const playwrightNotes = {
  en: "playwright (Debian's Chromium, opened with open_browser() from dovex_browser; no other browser is bundled)",
  ja: "playwright (※ブラウザは Debian の Chromium。dovex_browser の open_browser() で起動)",
} as const;

/** The locales a run can set, by the names scripts set them with. */
export function availableLocales(environment: ShippedEnvironment): string[] {
  return environment.locales.filter((locale) => locale.available).map((locale) => locale.name);
}

/**
 * The prompt's library list: the libraries of this build that import, in the
 * build's order, each by the name scripts are told; playwright says which
 * browser it drives and how it is opened.
 */
export function promptLibraryNames(environment: ShippedEnvironment, language: "en" | "ja"): string[] {
  return environment.libraries
    .filter((library) => library.imports && !windowsOnlyModules.has(library.module))
    .map((library) => (library.name === "playwright" ? playwrightNotes[language] : library.name));
}
