// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { bundledRecords, packageOfModule, shippedNpmRecords } from "./npmPackages.ts";
import { bundlePackages } from "./plugin.ts";

let root: string;
let nodeModules: string;

function writePackage(dir: string, manifest: object, files: Record<string, string> = {}) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, "package.json"), JSON.stringify(manifest));
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dir, name), text);
}

beforeEach(() => {
  root = mkdtempSync(path.join(tmpdir(), "licenses-"));
  nodeModules = path.join(root, "ui", "node_modules");
  writePackage(path.join(nodeModules, "bundled"), { name: "bundled", version: "1.2.3", license: "MIT" }, {
    LICENSE: "MIT License\n\nCopyright (c) the bundled authors\n",
    "index.js": "export const used = 1;",
  });
  // A build tool: installed beside the others, never part of the page.
  writePackage(path.join(nodeModules, "dev-only"), { name: "dev-only", version: "9.0.0", license: "ISC" }, {
    LICENSE: "ISC License",
  });
  writePackage(path.join(nodeModules, "@scope", "styled"), { name: "@scope/styled", version: "4.0.0", license: { type: "Apache-2.0" } }, {
    "LICENSE.md": "Apache License 2.0",
    "ThirdPartyNotices.txt": "Carries code of others",
  });
  writePackage(path.join(nodeModules, "tool"), { name: "tool", version: "2.0.0", licenses: [{ type: "MIT" }, { type: "GPL-2.0" }] }, {
    COPYING: "dual",
  });
  writePackage(path.join(nodeModules, "no-text"), { name: "no-text", version: "0.1.0", license: "MIT" });
  writePackage(path.join(nodeModules, "no-field"), { name: "no-field", version: "0.1.0" }, { LICENSE: "?" });
  mkdirSync(path.join(root, "ui", "shell"), { recursive: true });
  writeFileSync(path.join(root, "ui", "shell", "styles.css"), '@import "@scope/styled";\n@import "./themes.css";\n');
});

afterEach(() => rmSync(root, { recursive: true, force: true }));

describe("the packages of a bundle", () => {
  it.each([
    ["/x/ui/node_modules/react/index.js", "react"],
    ["/x/ui/node_modules/@monaco-editor/react/dist/index.mjs?commonjs-proxy", "@monaco-editor/react"],
    ["/x/ui/node_modules/a/node_modules/b/lib.js", "b"],
    ["\0vite/preload-helper.js", "vite"],
    ["\0rolldown/runtime.js", "rolldown"],
    ["/x/ui/shell/main.tsx", undefined],
    // The build's own virtual module (the shipped interpreter's description).
    ["\0dovex:environment", undefined],
  ])("%s comes from %s", (id, expected) => {
    expect(packageOfModule(id)).toBe(expected);
  });

  it("holds the packages whose code was rendered, and the stylesheets' own imports", () => {
    const packages = bundlePackages([
      { id: path.join(nodeModules, "bundled", "index.js"), renderedLength: 120 },
      // Tree-shaken away: its code is not in the bundle.
      { id: path.join(nodeModules, "dev-only", "index.js"), renderedLength: 0 },
      { id: path.join(root, "ui", "shell", "main.tsx"), renderedLength: 900 },
      { id: path.join(root, "ui", "shell", "styles.css"), renderedLength: 0 },
      { id: "\0vite/preload-helper.js", renderedLength: 80 },
    ]);
    expect([...packages].sort()).toEqual(["@scope/styled", "bundled", "vite"]);
  });
});

describe("bundledRecords", () => {
  it("makes each package's record from its manifest and licence files", () => {
    const records = bundledRecords(["bundled", "@scope/styled", "tool", "bundled"], nodeModules);
    expect(records).toEqual([
      {
        name: "bundled",
        version: "1.2.3",
        license: "MIT",
        text: "MIT License\n\nCopyright (c) the bundled authors",
        category: "app",
      },
      {
        name: "@scope/styled",
        version: "4.0.0",
        license: "Apache-2.0",
        text: "---- LICENSE.md ----\n\nApache License 2.0\n\n---- ThirdPartyNotices.txt ----\n\nCarries code of others",
        category: "app",
      },
      { name: "tool", version: "2.0.0", license: "(MIT OR GPL-2.0)", text: "dual", category: "app" },
    ]);
    expect(records.map((record) => record.name)).not.toContain("dev-only");
  });

  it.each([
    ["no-text", "npm package no-text (.*) has no licence file"],
    ["no-field", "npm package no-field has no licence field in its package.json"],
    ["not-installed", "the page bundle holds code of not-installed, which is not in .*"],
  ])("refuses %s", (name, message) => {
    expect(() => bundledRecords([name], nodeModules)).toThrow(new RegExp(message));
  });
});

describe("shippedNpmRecords", () => {
  const writeLock = (dir: string, packages: object) => {
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, "package-lock.json"), JSON.stringify({ lockfileVersion: 3, packages }));
  };

  it("records what a resources lock installs for running, not its development tools", () => {
    const recorder = path.join(root, "resources", "recorder");
    writeLock(recorder, {
      "": { name: "recorder" },
      "node_modules/playwright-core": { version: "1.59.1" },
      "node_modules/typescript": { version: "5.9.3", dev: true },
      "node_modules/fsevents": { version: "2.3.3", optional: true },
    });
    writePackage(path.join(recorder, "node_modules", "playwright-core"), { name: "playwright-core", version: "1.59.1", license: "Apache-2.0" }, {
      LICENSE: "Apache License",
      NOTICE: "Playwright notice",
    });
    const records = shippedNpmRecords(path.join(root, "resources"));
    expect(records.map(({ name, version, license, category }) => [name, version, license, category])).toEqual([
      ["playwright-core", "1.59.1", "Apache-2.0", "app"],
    ]);
    expect(records[0]?.text).toContain("Playwright notice");
  });

  it("fails when a package the lock ships was never installed", () => {
    writeLock(path.join(root, "resources", "recorder"), { "node_modules/playwright-core": { version: "1.59.1" } });
    expect(() => shippedNpmRecords(path.join(root, "resources"))).toThrow(/playwright-core, which is missing/);
  });

  it("finds nothing where nothing is shipped", () => {
    expect(shippedNpmRecords(path.join(root, "nowhere"))).toEqual([]);
  });
});
