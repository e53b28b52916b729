// The licences of what ships with the program. The build writes them beside
// the pages (they run to megabytes), so the licence page fetches them only
// when it is shown.

export type LicenseCategory = "runtime" | "app" | "python";

export interface LicenseRecord {
  name: string;
  version: string;
  license: string;
  text: string;
  category: LicenseCategory;
}

/** Where the build puts the records, beside index.html. */
export const LICENSES_PATH = "/licenses.json";

export async function loadLicenseRecords(): Promise<LicenseRecord[]> {
  const response = await fetch(LICENSES_PATH);
  if (!response.ok) throw new Error(`${LICENSES_PATH}: ${response.status}`);
  const records: unknown = await response.json();
  if (!Array.isArray(records)) throw new Error(`${LICENSES_PATH} holds no list`);
  return records as LicenseRecord[];
}

export type LicenseGroups = Record<LicenseCategory, LicenseRecord[]>;

/** The records by group, each in the order of the list. */
export function groupLicenses(records: readonly LicenseRecord[]): LicenseGroups {
  const groups: LicenseGroups = { runtime: [], app: [], python: [] };
  for (const record of records) groups[record.category]?.push(record);
  return groups;
}
