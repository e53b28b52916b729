// Records of the Debian packages the program ships with or is built from: the
// native libraries the desktop program links, Debian's Python interpreter and
// the Python packages installed for it. One record per source package, with
// the version dpkg knows and the text of its copyright file, followed by the
// common licences (/usr/share/common-licenses) that file refers to.

import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, realpathSync } from "node:fs";
import { type LicenseCategory, type LicenseRecord, MissingLicense } from "./records.ts";

/** What dpkg says of an installed binary package. */
export interface InstalledPackage {
  package: string;
  source: string;
  sourceVersion: string;
  /** Pre-Depends and Depends together, as dpkg writes them. */
  depends: string;
}

/** The questions asked of the package database; tests answer from a table. */
export interface PackageDatabase {
  /** The installed package that owns the file; none when no package does. */
  ownerOf(file: string): string | undefined;
  /** The installed package of that name; none when it is not installed. */
  installed(name: string): InstalledPackage | undefined;
  /** A file's text; none when there is no such file. */
  read(file: string): string | undefined;
}

function run(command: string, args: string[]): string | undefined {
  try {
    return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return undefined;
  }
}

// Debian 12 merged /bin and /lib into /usr, but packages still name many files
// by their old place: ask for both.
function registeredNames(file: string): string[] {
  const names = [file];
  for (const folder of ["/usr/lib/", "/usr/bin/", "/usr/sbin/"]) {
    if (file.startsWith(folder)) names.push(file.slice("/usr".length));
  }
  return names;
}

/** The machine's own package database, through dpkg-query. */
export const systemPackages: PackageDatabase = {
  ownerOf(file) {
    for (const name of registeredNames(file)) {
      const answer = run("dpkg-query", ["-S", name]);
      const line = answer?.split("\n").find((candidate) => candidate.endsWith(`: ${name}`));
      // "libfoo1:amd64: /usr/lib/…", or "pkg-a, pkg-b: /path" for a shared folder.
      if (line) return line.slice(0, line.length - name.length - 2).split(", ")[0];
    }
    return undefined;
  },
  installed(name) {
    const format = "${db:Status-Abbrev}\t${Package}\t${source:Package}\t${source:Version}\t${Pre-Depends}, ${Depends}";
    const answer = run("dpkg-query", ["-W", `-f=${format}`, name]);
    const [status, packageName, source, sourceVersion, depends] = (answer ?? "").split("\t");
    if (!status?.startsWith("ii") || !packageName || !source || !sourceVersion) return undefined;
    return { package: packageName, source, sourceVersion, depends: depends ?? "" };
  },
  read(file) {
    return existsSync(file) ? readFileSync(file, "utf8") : undefined;
  },
};

const COMMON_LICENSES = "/usr/share/common-licenses/";

/** The common licences a copyright file refers to, each once, in order. */
export function referredCommonLicenses(copyright: string): string[] {
  const found = new Set<string>();
  for (const match of copyright.matchAll(/\/usr\/share\/common-licenses\/([A-Za-z0-9][A-Za-z0-9.+-]*)/g)) {
    // A reference that ends a sentence: "…/GPL-2." names GPL-2.
    found.add((match[1] ?? "").replace(/\.+$/, ""));
  }
  return [...found];
}

// The stanzas of a machine-readable copyright file, as field maps.
function stanzas(copyright: string): Array<Map<string, string>> {
  return copyright.split(/\n\s*\n/).map((stanza) => {
    const fields = new Map<string, string>();
    for (const line of stanza.split("\n")) {
      const field = /^([A-Za-z-]+):\s*(.*)$/.exec(line);
      if (field) fields.set(field[1]!.toLowerCase(), field[2]!.trim());
    }
    return fields;
  });
}

/**
 * The licence a copyright file gives the package as a whole: in the
 * machine-readable format, that of "Files: *", else every licence it names;
 * a free-form file has no field to read.
 */
export function copyrightLicense(copyright: string): string | undefined {
  if (!/^Format:\s*\S*copyright-format/m.test(copyright)) return undefined;
  const withFiles = stanzas(copyright).filter((fields) => fields.has("files") && fields.get("license"));
  const whole = withFiles.find((fields) => fields.get("files") === "*");
  if (whole) return whole.get("license") as string;
  const named = [...new Set(withFiles.map((fields) => fields.get("license") as string))];
  return named.length > 0 ? named.join("; ") : undefined;
}

// Copyright files in Debian's older free-form style have no licence field to
// read; for the ones the program ships, the licence their text gives.
const FREE_FORM_LICENSES: Record<string, string> = {
  "python3.11": "PSF-2.0",
  cairo: "LGPL-2.1 or MPL-1.1",
  "gcc-12": "GPL-3+ with GCC Runtime Library Exception",
  glibc: "LGPL-2.1+",
  libnotify: "LGPL-2.1+",
};

/** One record for each source package among `binaries`, in the given group. */
export function debianRecords(
  binaries: Iterable<string>,
  category: LicenseCategory,
  db: PackageDatabase,
): LicenseRecord[] {
  const bySource = new Map<string, InstalledPackage>();
  for (const binary of binaries) {
    const found = db.installed(binary);
    if (!found) throw new MissingLicense(`Debian package ${binary} is not installed: run scripts/setup.sh`);
    if (!bySource.has(found.source)) bySource.set(found.source, found);
  }
  return [...bySource.values()].map((found) => {
    // The documentation folder is named without the architecture.
    const folder = found.package.split(":")[0];
    const copyrightPath = `/usr/share/doc/${folder}/copyright`;
    const copyright = db.read(copyrightPath);
    if (copyright === undefined) {
      throw new MissingLicense(`Debian package ${found.package} has no ${copyrightPath}`);
    }
    const texts = [copyright.trimEnd()];
    for (const name of referredCommonLicenses(copyright)) {
      const common = db.read(`${COMMON_LICENSES}${name}`);
      if (common !== undefined) texts.push(`---- ${COMMON_LICENSES}${name} ----\n\n${common.trimEnd()}`);
    }
    return {
      name: found.source,
      version: found.sourceVersion,
      license: copyrightLicense(copyright) ?? FREE_FORM_LICENSES[found.source] ?? "See license text",
      text: texts.join("\n\n"),
      category,
    };
  });
}

/** The package that installed `file` (followed through links); fails when none did. */
export function owningPackage(file: string, db: PackageDatabase, what: string): string {
  const candidates = [realpathOr(file), file];
  for (const candidate of candidates) {
    const owner = db.ownerOf(candidate);
    if (owner) return owner;
  }
  throw new MissingLicense(`${what} (${file}) belongs to no Debian package`);
}

function realpathOr(file: string): string {
  try {
    return realpathSync(file);
  } catch {
    return file;
  }
}

// "python3-parso (>= 0.8), python3:any | python3-foo" -> the first installed
// alternative of each entry, without versions or architectures.
function dependencies(depends: string, db: PackageDatabase): string[] {
  const chosen: string[] = [];
  for (const entry of depends.split(",")) {
    const alternatives = entry
      .split("|")
      .map((alternative) => alternative.trim().split(/[\s(]/)[0]?.split(":")[0] ?? "")
      .filter(Boolean);
    const present = alternatives.find((name) => db.installed(name));
    if (present) chosen.push(present);
  }
  return chosen;
}

/**
 * The Python packages of `roots` with every Python package they depend on
 * (names "python3-…"); the interpreter's own packages (`runtimeSource`, and
 * Debian's python3 defaults) belong to the runtime record instead.
 */
export function pythonPackageClosure(roots: readonly string[], runtimeSource: string, db: PackageDatabase): string[] {
  const runtimeSources = new Set([runtimeSource, "python3-defaults"]);
  const seen = new Set<string>();
  const waiting = [...roots];
  while (waiting.length > 0) {
    const name = waiting.shift() as string;
    if (seen.has(name)) continue;
    const found = db.installed(name);
    if (!found) throw new MissingLicense(`Debian package ${name} is not installed: run scripts/setup.sh`);
    if (runtimeSources.has(found.source)) continue;
    seen.add(name);
    for (const next of dependencies(found.depends, db)) {
      if (next.startsWith("python3-") && !seen.has(next)) waiting.push(next);
    }
  }
  return [...seen];
}
