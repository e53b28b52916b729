// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import {
  copyrightLicense,
  debianRecords,
  type InstalledPackage,
  type PackageDatabase,
  pythonPackageClosure,
  referredCommonLicenses,
} from "./debianPackages.ts";
import { type LicenseInputs, linkedPackages, scriptPythonPackages } from "./plugin.ts";

const DEP5 = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: x\n";

/** A package database from tables: packages by name, owners by file, files by path. */
function database(
  packages: InstalledPackage[],
  owners: Record<string, string> = {},
  files: Record<string, string> = {},
): PackageDatabase {
  return {
    ownerOf: (file) => owners[file],
    installed: (name) => packages.find((entry) => entry.package.split(":")[0] === name),
    read: (file) => files[file],
  };
}

const pkg = (name: string, source: string, depends = "", version = "1.0-1"): InstalledPackage => ({
  package: name,
  source,
  sourceVersion: version,
  depends,
});

describe("copyrightLicense", () => {
  it.each([
    ["a file with Files: *", `${DEP5}\nFiles: *\nCopyright: a\nLicense: LGPL-2.1+\n\nFiles: src/x.c\nLicense: MIT\n`, "LGPL-2.1+"],
    [
      "a file without Files: *",
      `${DEP5}\nFiles: src/*\nLicense: LGPL-2.1 or LGPL-3\n\nFiles: data/*\nLicense: BSD-2-clause\n\nFiles: tests/*\nLicense: LGPL-2.1 or LGPL-3\n\nLicense: BSD-2-clause\n Full text\n`,
      "LGPL-2.1 or LGPL-3; BSD-2-clause",
    ],
    ["a free-form file", "This package was debianized by someone.\nIt is under the GPL.\n", undefined],
  ])("reads %s", (_case, copyright, expected) => {
    expect(copyrightLicense(copyright)).toBe(expected);
  });
});

describe("referredCommonLicenses", () => {
  it("names each licence once, also at the end of a sentence", () => {
    const copyright =
      "See /usr/share/common-licenses/GPL-2.\nor /usr/share/common-licenses/LGPL-2.1 and /usr/share/common-licenses/GPL-2";
    expect(referredCommonLicenses(copyright)).toEqual(["GPL-2", "LGPL-2.1"]);
  });
});

describe("debianRecords", () => {
  const copyright = `${DEP5}\nFiles: *\nLicense: LGPL-2.1+\n On Debian systems see /usr/share/common-licenses/LGPL-2.1.\n`;
  const db = database(
    [
      pkg("libpango-1.0-0:amd64", "pango1.0", "", "1.50.12+ds-1"),
      pkg("libpangocairo-1.0-0:amd64", "pango1.0", "", "1.50.12+ds-1"),
      pkg("libbare1", "bare"),
      pkg("libc6:amd64", "glibc", "", "2.36-9"),
      pkg("libodd1", "odd"),
    ],
    {},
    {
      "/usr/share/doc/libc6/copyright": "This is the Debian prepackaged version of the GNU C Library.\n",
      "/usr/share/doc/libodd1/copyright": "Written by someone, free to use.\n",
      "/usr/share/doc/libpango-1.0-0/copyright": copyright,
      "/usr/share/common-licenses/LGPL-2.1": "GNU LESSER GENERAL PUBLIC LICENSE\n",
    },
  );

  it("makes one record per source package with its copyright and the common licences it names", () => {
    expect(debianRecords(["libpango-1.0-0", "libpangocairo-1.0-0"], "app", db)).toEqual([
      {
        name: "pango1.0",
        version: "1.50.12+ds-1",
        license: "LGPL-2.1+",
        text: `${copyright.trimEnd()}\n\n---- /usr/share/common-licenses/LGPL-2.1 ----\n\nGNU LESSER GENERAL PUBLIC LICENSE`,
        category: "app",
      },
    ]);
  });

  it.each([
    ["libc6", "LGPL-2.1+"],
    ["libodd1", "See license text"],
  ])("names the licence of %s's free-form copyright file as %s", (name, license) => {
    expect(debianRecords([name], "app", db)[0]?.license).toBe(license);
  });

  it.each([
    ["a package without copyright file", "libbare1", /libbare1 has no \/usr\/share\/doc\/libbare1\/copyright/],
    ["a package that is not installed", "libgone0", /libgone0 is not installed/],
  ])("fails for %s", (_case, name, message) => {
    expect(() => debianRecords([name], "app", db)).toThrow(message);
  });
});

describe("pythonPackageClosure", () => {
  const db = database([
    pkg("python3-jedi", "jedi", "python3-parso (>= 0.8.0), python3:any"),
    pkg("python3-parso", "parso", ", python3:any"),
    pkg("python3-pandas", "pandas", "python3-numpy, python3-missing | python3-tz, libjs-jquery, python3-jedi"),
    pkg("python3-numpy", "numpy", "python3 (>= 3.11), libblas3 | libblas.so.3"),
    pkg("python3-tz", "python-tz", ""),
    pkg("libjs-jquery", "jquery", ""),
    pkg("python3:amd64", "python3-defaults", "python3.11"),
    pkg("python3.11", "python3.11", ""),
    pkg("libblas3", "lapack", ""),
  ]);

  it.each([
    [["python3-jedi"], ["python3-jedi", "python3-parso"]],
    // Alternatives take the first one installed; non-Python dependencies stay out.
    [["python3-pandas"], ["python3-pandas", "python3-numpy", "python3-tz", "python3-jedi", "python3-parso"]],
    [[], []],
  ])("%j brings %j", (roots, expected) => {
    expect(pythonPackageClosure(roots, "python3.11", db)).toEqual(expected);
  });

  it("fails for a package the set-up names but nobody installed", () => {
    expect(() => pythonPackageClosure(["python3-requests"], "python3.11", db)).toThrow(/python3-requests is not installed/);
  });
});

describe("scriptPythonPackages", () => {
  it("takes the set-up's Python packages, without the build's and the tests' tools", () => {
    const setup = `#!/bin/bash
PACKAGES=(
  g++ cmake
  python3 python3-venv
  python3-jedi  # the editor's completion
  python3-gi xvfb
  python3-jedi
)
OTHER=(python3-never)
`;
    expect(scriptPythonPackages(setup)).toEqual(["python3-jedi"]);
  });

  it("reads past a comment that holds a parenthesis", () => {
    const setup = `PACKAGES=(
  python3-jedi
  # What scripts may import (the prompt says which).
  python3-pandas python3-numpy
)
`;
    expect(scriptPythonPackages(setup)).toEqual(["python3-jedi", "python3-pandas", "python3-numpy"]);
  });
});

describe("linkedPackages", () => {
  let folder: string | undefined;
  afterEach(() => {
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const inputs = (overrides: Partial<LicenseInputs>): LicenseInputs => ({
    program: "dovex",
    files: [],
    headerOnly: [],
    names: [],
    searchDirs: [],
    unresolved: [],
    pythonEnvironment: "/nowhere",
    resources: "/nowhere",
    setupScript: "/nowhere",
    ...overrides,
  });

  it("finds the package of each linked file, header-only library and library linked by name", () => {
    folder = mkdtempSync(path.join(tmpdir(), "linked-"));
    mkdirSync(path.join(folder, "lib"));
    writeFileSync(path.join(folder, "lib", "libstdc++.so"), "");
    const db = database([], {
      "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0.8.6": "libsqlite3-0:amd64",
      "/usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake": "nlohmann-json3-dev",
      [path.join(folder, "lib", "libstdc++.so")]: "libstdc++-12-dev:amd64",
    });
    const found = linkedPackages(
      inputs({
        files: ["/usr/lib/x86_64-linux-gnu/libsqlite3.so.0.8.6"],
        headerOnly: [["nlohmann_json::nlohmann_json", "/usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake"]],
        names: ["stdc++"],
        searchDirs: ["/no/such/dir", path.join(folder, "lib")],
      }),
      db,
    );
    expect(found).toEqual(["libsqlite3-0:amd64", "nlohmann-json3-dev", "libstdc++-12-dev:amd64"]);
  });

  it.each([
    ["an item CMake could not place", { unresolved: ["Weird::Target"] }, /dovex links Weird::Target, found in no file/],
    ["a file no package installed", { files: ["/opt/own/libmine.so"] }, /dovex's library \(\/opt\/own\/libmine.so\) belongs to no Debian package/],
    ["a name found nowhere", { names: ["gone"] }, /dovex links -lgone, found in no folder searched/],
  ])("fails for %s", (_case, overrides, message) => {
    expect(() => linkedPackages(inputs(overrides), database([]))).toThrow(message);
  });
});
