import { describe, expect, it } from "vitest";
import { packagesOnStart, sourcesOnStart } from "./plugin.ts";

const MONACO = "/ui/node_modules/monaco-editor/esm/vs/editor/edcore.main.js";
const WORKER = "/ui/node_modules/monaco-editor/esm/vs/editor/editor.worker.js?worker";
const REACT = "/ui/node_modules/react/index.js";
const PAGE = "/ui/shell/main.tsx";

type Modules = Record<string, number>;

function chunk(fileName: string, modules: Modules, imports: string[] = [], isEntry = false) {
  const rendered = Object.fromEntries(Object.entries(modules).map(([id, length]) => [id, { renderedLength: length }]));
  return { type: "chunk", fileName, isEntry, imports, modules: rendered };
}

function bundle(...outputs: Array<{ type: string; fileName: string }>) {
  return Object.fromEntries(outputs.map((output) => [output.fileName, output]));
}

describe("packagesOnStart", () => {
  it.each<[string, ReturnType<typeof bundle>, string[]]>([
    [
      "the editor only in a chunk imported dynamically",
      bundle(chunk("index.js", { [PAGE]: 900, [REACT]: 500 }, [], true), chunk("monacoBundle.js", { [MONACO]: 4000 })),
      [],
    ],
    ["the editor's worker in the entry", bundle(chunk("index.js", { [PAGE]: 900, [WORKER]: 120 }, [], true)), [`index.js: ${WORKER}`]],
    [
      "the editor in a chunk the entry imports through another",
      bundle(
        chunk("index.js", { [PAGE]: 900 }, ["vendor.js"], true),
        chunk("vendor.js", { [REACT]: 500 }, ["editor.js"]),
        chunk("editor.js", { [MONACO]: 4000 }),
      ),
      [`editor.js: ${MONACO}`],
    ],
    [
      "static imports in a cycle",
      bundle(chunk("index.js", { [PAGE]: 900 }, ["a.js"], true), chunk("a.js", { [REACT]: 1 }, ["index.js"])),
      [],
    ],
    ["a module tree-shaken away", bundle(chunk("index.js", { [PAGE]: 900, [MONACO]: 0 }, [], true)), []],
    [
      "a package whose name only begins alike",
      bundle(chunk("index.js", { "/ui/node_modules/monaco-editor-themes/index.js": 10 }, [], true)),
      [],
    ],
    [
      "Windows paths",
      bundle(chunk("index.js", { "C:\\ui\\node_modules\\monaco-editor\\esm\\x.js": 10 }, [], true)),
      ["index.js: C:\\ui\\node_modules\\monaco-editor\\esm\\x.js"],
    ],
    [
      "assets beside the chunks",
      bundle({ type: "asset", fileName: "editor.worker.js" }, chunk("index.js", { [PAGE]: 900 }, [], true)),
      [],
    ],
  ])("%s", (_case, built, found) => {
    expect(packagesOnStart(built, ["monaco-editor", "@monaco-editor/react"])).toEqual(found);
  });
});

describe("sourcesOnStart", () => {
  const EDITOR_PAGE = "/work/ui/editor/page/ScriptPage.tsx";
  const RUNNER = "/work/ui/runner/RunnerPage.tsx";
  it.each<[string, ReturnType<typeof bundle>, string[]]>([
    [
      "the pages in chunks imported dynamically",
      bundle(
        chunk("index.js", { [PAGE]: 900 }, [], true),
        chunk("ScriptPage.js", { [EDITOR_PAGE]: 400 }),
        chunk("RunnerPage.js", { [RUNNER]: 200 }),
      ),
      [],
    ],
    [
      "the editor's page pulled in through a shared chunk",
      bundle(chunk("index.js", { [PAGE]: 900 }, ["shared.js"], true), chunk("shared.js", { [EDITOR_PAGE]: 400 })),
      [`shared.js: ${EDITOR_PAGE}`],
    ],
    ["the runner's view in the entry", bundle(chunk("index.js", { [PAGE]: 900, [RUNNER]: 200 }, [], true)), [`index.js: ${RUNNER}`]],
    [
      "a folder of the same name in a package",
      bundle(chunk("index.js", { "/work/ui/node_modules/x/ui/runner/a.js": 10 }, [], true)),
      [],
    ],
    ["a sibling folder whose name begins alike", bundle(chunk("index.js", { "/work/ui/runners/a.ts": 10 }, [], true)), []],
    ["the editor's other modules", bundle(chunk("index.js", { "/work/ui/editor/format.ts": 10 }, [], true)), []],
  ])("%s", (_case, built, found) => {
    expect(sourcesOnStart(built, ["editor/page/", "runner/"])).toEqual(found);
  });
});
