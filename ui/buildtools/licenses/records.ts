// The licence records the build writes beside the pages: one for each piece
// of other makers' software that ships with the program.

export type LicenseCategory = "runtime" | "app" | "python";

export interface LicenseRecord {
  name: string;
  version: string;
  license: string;
  text: string;
  category: LicenseCategory;
}

/** A failure that stops the build: something ships without a licence record. */
export class MissingLicense extends Error {
  override name = "MissingLicense";
}

const CATEGORY_ORDER: Record<LicenseCategory, number> = { runtime: 0, app: 1, python: 2 };

/** By group, then by name, so the list reads the same from build to build. */
export function sortRecords(records: readonly LicenseRecord[]): LicenseRecord[] {
  return [...records].sort(
    (a, b) =>
      CATEGORY_ORDER[a.category] - CATEGORY_ORDER[b.category] ||
      a.name.localeCompare(b.name, "en", { sensitivity: "base" }) ||
      a.name.localeCompare(b.name, "en"),
  );
}
