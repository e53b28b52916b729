// Keeps large libraries and the pages not shown first off the start page: the
// page's entry chunks, and every chunk they import statically, are what the
// window loads and compiles before its first draw. A module of a package or
// folder kept off that path stops the build, so a stray static import of the
// editor cannot quietly slow every start.

import type { Plugin } from "vite";

type Bundle = Parameters<NonNullable<Extract<Plugin["generateBundle"], (...args: never[]) => unknown>>>[1];

/** What this check reads of a chunk of the bundle. */
export interface StartChunk {
  type: "chunk";
  fileName: string;
  isEntry: boolean;
  imports: readonly string[];
  modules: Readonly<Record<string, { renderedLength: number }>>;
}

/** The chunks loaded before the page runs: entries and what they import statically. */
export function startChunks(bundle: Readonly<Record<string, { type: string }>>): StartChunk[] {
  const chunks = new Map<string, StartChunk>();
  for (const output of Object.values(bundle)) {
    if (output.type === "chunk") chunks.set((output as StartChunk).fileName, output as StartChunk);
  }
  const pending = [...chunks.values()].filter((chunk) => chunk.isEntry);
  const reached = new Map<string, StartChunk>();
  for (let chunk = pending.pop(); chunk; chunk = pending.pop()) {
    if (reached.has(chunk.fileName)) continue;
    reached.set(chunk.fileName, chunk);
    for (const name of chunk.imports) {
      const imported = chunks.get(name);
      if (imported) pending.push(imported);
    }
  }
  return [...reached.values()];
}

/** "<chunk>: <module>" for each rendered module of those packages on the start path. */
export function packagesOnStart(bundle: Readonly<Record<string, { type: string }>>, packages: readonly string[]): string[] {
  return modulesOnStart(bundle, (id) => packages.some((name) => inPackage(id, name)));
}

/** "<chunk>: <module>" for each rendered module under those folders of the page's own source ("editor/page/"). */
export function sourcesOnStart(bundle: Readonly<Record<string, { type: string }>>, folders: readonly string[]): string[] {
  return modulesOnStart(bundle, (id) => folders.some((folder) => inSource(id, folder)));
}

function modulesOnStart(bundle: Readonly<Record<string, { type: string }>>, matches: (id: string) => boolean): string[] {
  const found: string[] = [];
  for (const chunk of startChunks(bundle)) {
    for (const [id, { renderedLength }] of Object.entries(chunk.modules)) {
      // Tree-shaken modules leave nothing in the chunk.
      if (renderedLength > 0 && matches(id)) found.push(`${chunk.fileName}: ${id}`);
    }
  }
  return found;
}

function inPackage(id: string, name: string): boolean {
  return id.replace(/\\/g, "/").includes(`/node_modules/${name}/`);
}

function inSource(id: string, folder: string): boolean {
  const path = id.replace(/\\/g, "/");
  return !path.includes("/node_modules/") && path.includes(`/ui/${folder}`);
}

/**
 * The plugin: the build fails when one of `packages`, or a module under one of
 * the page's own `folders`, would load with the start page.
 */
export function keepOffStartPage(packages: readonly string[], folders: readonly string[] = []): Plugin {
  return {
    name: "dovex-keep-off-start-page",
    apply: "build",
    generateBundle(_options, bundle: Bundle) {
      const found = [...packagesOnStart(bundle, packages), ...sourcesOnStart(bundle, folders)];
      if (found.length > 0) {
        const kept = [...packages, ...folders].join(", ");
        this.error(`The start page would load ${kept}; import them dynamically:\n${found.join("\n")}`);
      }
    },
  };
}
