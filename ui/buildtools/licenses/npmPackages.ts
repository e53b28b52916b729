// Records of npm packages: those whose code the page bundle holds (found
// from the bundler's module graph, never from package.json's dependency
// lists) and those shipped installed beside the program.

import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { type LicenseCategory, type LicenseRecord, MissingLicense } from "./records.ts";

// A package's licence texts: its licence and copying files and the notices of
// the code it carries from others.
const LICENSE_FILE = /^(licen[cs]e|copying|notice|third[-_]?party[-_]?(notices?|licen[cs]es?))([.-].*)?$/i;

/** The package a module of the bundle comes from; none for our own code. */
export function packageOfModule(moduleId: string): string | undefined {
  // Helpers a plugin inserts are virtual modules named after their package
  // ("\0vite/preload-helper.js"); the build's own ("\0dovex:environment")
  // are this program's code.
  const id = moduleId.split("?")[0] ?? "";
  if (id.startsWith("\0dovex:")) return undefined;
  if (id.startsWith("\0")) return packageNameAt(id.slice(1));
  const marker = "/node_modules/";
  const at = id.lastIndexOf(marker);
  if (at < 0) return undefined;
  return packageNameAt(id.slice(at + marker.length));
}

// "react/index.js" -> "react", "@scope/name/x.js" -> "@scope/name".
function packageNameAt(rest: string): string | undefined {
  const parts = rest.split("/");
  const name = parts[0]?.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
  return name || undefined;
}

/** The bare packages a stylesheet pulls in with @import ("tailwindcss"). */
export function importedStylePackages(css: string): string[] {
  const found: string[] = [];
  for (const match of css.matchAll(/@import\s+(?:url\(\s*)?["']([^"']+)["']/g)) {
    const specifier = match[1] ?? "";
    if (specifier.startsWith(".") || specifier.startsWith("/") || specifier.includes(":")) continue;
    const name = packageNameAt(specifier);
    if (name) found.push(name);
  }
  return found;
}

interface PackageJson {
  name?: string;
  version?: string;
  license?: string | { type?: string };
  licenses?: Array<{ type?: string } | string>;
}

function licenseField(manifest: PackageJson): string | undefined {
  const { license, licenses } = manifest;
  if (typeof license === "string" && license.trim() !== "") return license.trim();
  if (license && typeof license === "object" && license.type) return license.type;
  if (Array.isArray(licenses)) {
    const types = licenses.map((entry) => (typeof entry === "string" ? entry : entry.type)).filter(Boolean);
    if (types.length > 0) return types.length === 1 ? (types[0] as string) : `(${types.join(" OR ")})`;
  }
  return undefined;
}

/** The licence files of a package folder, in name order, as one text. */
export function licenseText(packageDir: string): string | undefined {
  const files = readdirSync(packageDir, { withFileTypes: true })
    .filter((entry) => entry.isFile() && LICENSE_FILE.test(entry.name))
    .map((entry) => entry.name)
    .sort((a, b) => a.localeCompare(b, "en"));
  if (files.length === 0) return undefined;
  const texts = files.map((file) => readFileSync(path.join(packageDir, file), "utf8").trimEnd());
  if (texts.length === 1) return texts[0];
  return files.map((file, index) => `---- ${file} ----\n\n${texts[index]}`).join("\n\n");
}

/**
 * The record of the npm package installed in `packageDir`. Fails when it has
 * no licence field or no licence file: nothing ships without both.
 */
export function npmRecord(packageDir: string, category: LicenseCategory): LicenseRecord {
  const manifestPath = path.join(packageDir, "package.json");
  if (!existsSync(manifestPath)) throw new MissingLicense(`${packageDir}: no package.json`);
  const manifest = JSON.parse(readFileSync(manifestPath, "utf8")) as PackageJson;
  const name = manifest.name ?? path.basename(packageDir);
  const license = licenseField(manifest);
  if (!license) throw new MissingLicense(`npm package ${name} has no licence field in its package.json`);
  const text = licenseText(packageDir);
  if (!text) throw new MissingLicense(`npm package ${name} (${packageDir}) has no licence file`);
  return { name, version: manifest.version ?? "", license, text, category };
}

/** The records of the packages named, as installed in `nodeModules`. */
export function bundledRecords(packages: Iterable<string>, nodeModules: string): LicenseRecord[] {
  return [...new Set(packages)].map((name) => {
    const dir = path.join(nodeModules, name);
    if (!existsSync(dir)) {
      throw new MissingLicense(`the page bundle holds code of ${name}, which is not in ${nodeModules}`);
    }
    return npmRecord(dir, "app");
  });
}

interface LockFile {
  packages?: Record<string, { dev?: boolean; optional?: boolean }>;
}

// Lock files below `dir`, outside node_modules.
function lockFilesBelow(dir: string): string[] {
  if (!existsSync(dir)) return [];
  const found: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === "node_modules") continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...lockFilesBelow(full));
    else if (entry.name === "package-lock.json") found.push(full);
  }
  return found.sort();
}

/**
 * npm packages shipped installed below `resourcesDir` (the code recorder's
 * playwright-core): every package a lock file there installs for running,
 * its development tools left out.
 */
export function shippedNpmRecords(resourcesDir: string): LicenseRecord[] {
  const records: LicenseRecord[] = [];
  for (const lockPath of lockFilesBelow(resourcesDir)) {
    const lock = JSON.parse(readFileSync(lockPath, "utf8")) as LockFile;
    for (const [key, entry] of Object.entries(lock.packages ?? {})) {
      if (!key.startsWith("node_modules/") || entry.dev) continue;
      const dir = path.join(path.dirname(lockPath), key);
      // A platform's optional package that this machine did not install ships nothing.
      if (entry.optional && !existsSync(dir)) continue;
      if (!existsSync(dir)) {
        throw new MissingLicense(`${lockPath} installs ${key}, which is missing: run scripts/setup.sh`);
      }
      records.push(npmRecord(dir, "app"));
    }
  }
  return records;
}
