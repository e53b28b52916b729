// Writes licenses.json beside the built pages: the records of everything of
// other makers that ships with the program. The npm packages are the ones
// whose code ended up in the bundle (the editor's worker included); the rest
// comes from the build folder's list of what the desktop program links
// (cmake/license_inputs.cmake) and from Debian's package database. Any piece
// without a licence stops the build.

import { existsSync, readFileSync, realpathSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";
import {
  debianRecords,
  owningPackage,
  type PackageDatabase,
  pythonPackageClosure,
  systemPackages,
} from "./debianPackages.ts";
import { bundledRecords, importedStylePackages, packageOfModule, shippedNpmRecords } from "./npmPackages.ts";
import { type LicenseRecord, MissingLicense, sortRecords } from "./records.ts";

export const LICENSES_FILE = "licenses.json";

/** The build folder's list (cmake/license_inputs.cmake). */
export interface LicenseInputs {
  program: string;
  files: string[];
  headerOnly: Array<[string, string]>;
  names: string[];
  searchDirs: string[];
  unresolved: string[];
  pythonEnvironment: string;
  resources: string;
  setupScript: string;
}

// Debian packages of the set-up that serve the build or its tests and never
// reach the scripts' Python: the environment is made with python3-venv, and
// the notification-area test talks D-Bus through python3-gi.
const PYTHON_TOOLS = new Set(["python3-venv", "python3-gi"]);

/** The Python packages the set-up script installs for the scripts. */
export function scriptPythonPackages(setupScript: string): string[] {
  // Comments go first: they may hold the parenthesis that ends the list.
  const uncommented = setupScript
    .split("\n")
    .map((line) => line.replace(/#.*$/, ""))
    .join("\n");
  const list = /PACKAGES=\(([^)]*)\)/.exec(uncommented)?.[1] ?? "";
  const names = list
    .split(/\s+/)
    .filter((name) => name.startsWith("python3-") && !PYTHON_TOOLS.has(name));
  return [...new Set(names)];
}

// A library linked by name, as the linker finds it.
function findLibrary(name: string, dirs: readonly string[]): string | undefined {
  for (const dir of dirs) {
    for (const file of [`lib${name}.so`, `lib${name}.a`]) {
      const candidate = path.join(dir, file);
      if (existsSync(candidate)) return candidate;
    }
  }
  return undefined;
}

/** The Debian packages of the libraries the program links, header-only ones included. */
export function linkedPackages(inputs: LicenseInputs, db: PackageDatabase): string[] {
  if (inputs.unresolved.length > 0) {
    throw new MissingLicense(`${inputs.program} links ${inputs.unresolved.join(", ")}, found in no file`);
  }
  const packages = inputs.files.map((file) => owningPackage(file, db, `${inputs.program}'s library`));
  for (const [target, config] of inputs.headerOnly) {
    packages.push(owningPackage(config, db, `the header-only library ${target}`));
  }
  for (const name of inputs.names) {
    const file = findLibrary(name, inputs.searchDirs);
    if (!file) throw new MissingLicense(`${inputs.program} links -l${name}, found in no folder searched`);
    packages.push(owningPackage(file, db, `${inputs.program}'s library -l${name}`));
  }
  return packages;
}

/** Every record but the page bundle's: native libraries, runtime, Python, resources. */
export function systemRecords(inputs: LicenseInputs, db: PackageDatabase = systemPackages): LicenseRecord[] {
  const interpreter = path.join(inputs.pythonEnvironment, "bin", "python3");
  if (!existsSync(interpreter)) {
    throw new MissingLicense(`${interpreter} is missing: build the Python environment first`);
  }
  const [runtime] = debianRecords([owningPackage(realpathSync(interpreter), db, "the Python interpreter")], "runtime", db);
  const roots = scriptPythonPackages(readFileSync(inputs.setupScript, "utf8"));
  return [
    runtime as LicenseRecord,
    ...debianRecords(linkedPackages(inputs, db), "app", db),
    ...shippedNpmRecords(inputs.resources),
    ...debianRecords(pythonPackageClosure(roots, (runtime as LicenseRecord).name, db), "python", db),
  ];
}

/** The npm packages of a bundle: code that was rendered, and extracted stylesheets. */
export function bundlePackages(
  modules: Iterable<{ id: string; renderedLength: number }>,
  readStyle: (file: string) => string = (file) => readFileSync(file, "utf8"),
): Set<string> {
  const packages = new Set<string>();
  for (const { id, renderedLength } of modules) {
    const file = id.split("?")[0] ?? "";
    const style = /\.css$/.test(file);
    // Tree-shaken modules leave nothing behind; stylesheets are moved into
    // the page's CSS and count as rendered there.
    if (renderedLength === 0 && !style) continue;
    const owner = packageOfModule(id);
    if (owner) packages.add(owner);
    // Our own stylesheet pulls Tailwind's in by @import.
    else if (style && existsSync(file)) for (const name of importedStylePackages(readStyle(file))) packages.add(name);
  }
  return packages;
}

type Collected = Array<{ id: string; renderedLength: number }>;
type Bundle = Parameters<NonNullable<Extract<Plugin["generateBundle"], (...args: never[]) => unknown>>>[1];

function noteModules(collected: Collected, bundle: Bundle): void {
  for (const output of Object.values(bundle)) {
    if (output.type !== "chunk") continue;
    for (const [id, rendered] of Object.entries(output.modules)) {
      collected.push({ id, renderedLength: rendered.renderedLength });
    }
  }
}

/**
 * The plugins: one for the editor worker's bundle, which only notes its
 * modules (it is built first), and one for the page's, which writes the
 * records.
 */
export function licenseRecords(options: { nodeModules: string; inputsFile: string }) {
  const collected: Collected = [];
  const page: Plugin = {
    name: "dovex-license-records",
    apply: "build",
    generateBundle(_options, bundle) {
      noteModules(collected, bundle);
      if (!existsSync(options.inputsFile)) {
        this.error(
          `${options.inputsFile} is missing: configure the build first (cmake -S . -B build), or point DOVEX_LICENSE_INPUTS at its licenses/inputs.json`,
        );
      }
      const inputs = JSON.parse(readFileSync(options.inputsFile, "utf8")) as LicenseInputs;
      try {
        const records = sortRecords([
          ...bundledRecords(bundlePackages(collected), options.nodeModules),
          ...systemRecords(inputs),
        ]);
        this.emitFile({ type: "asset", fileName: LICENSES_FILE, source: JSON.stringify(records) });
      } catch (error) {
        if (error instanceof MissingLicense) this.error(error.message);
        throw error;
      }
    },
  };
  const worker = (): Plugin => ({
    name: "dovex-license-records-worker",
    apply: "build",
    generateBundle(_options, bundle) {
      noteModules(collected, bundle);
    },
  });
  return { page, worker };
}
