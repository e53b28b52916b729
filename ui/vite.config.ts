import { existsSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { licenseRecords } from "./buildtools/licenses/plugin.ts";
import { keepOffStartPage } from "./buildtools/startChunks/plugin.ts";

const licenses = licenseRecords({
  nodeModules: fileURLToPath(new URL("./node_modules", import.meta.url)),
  // The build folder's list of what the desktop program links; the CMake
  // build names its own, a plain `npm run build` uses the default build folder.
  inputsFile:
    process.env.DOVEX_LICENSE_INPUTS ??
    fileURLToPath(new URL("../build/licenses/inputs.json", import.meta.url)),
});

const here = dirname(fileURLToPath(import.meta.url));

/**
 * "dovex:environment": environment.json of the build, what its Python
 * interpreter offers scripts (DOVEX_ENVIRONMENT_JSON, or the default build
 * folder's). A page build cannot go without it; unit tests and the dev server
 * get null when the program has not been built.
 */
function shippedEnvironment(): Plugin {
  const id = "dovex:environment";
  const resolved = "\0" + id;
  let building = false;
  return {
    name: "dovex-shipped-environment",
    configResolved(config) {
      building = config.command === "build" && !process.env.VITEST;
    },
    resolveId: (source) => (source === id ? resolved : null),
    load(module) {
      if (module !== resolved) return null;
      const file =
        process.env.DOVEX_ENVIRONMENT_JSON ?? resolve(here, "../build/resources/python/environment.json");
      if (!existsSync(file)) {
        if (building) this.error(`${file} is missing: build the dovex_python_env target first`);
        return "export default null;";
      }
      this.addWatchFile(file);
      return `export default ${JSON.stringify(JSON.parse(readFileSync(file, "utf8")))};`;
    },
  };
}

export default defineConfig({
  // Absolute asset paths: the desktop program serves the build from the root of
  // its own origin, and deep links such as /script/<id> must still find them.
  base: "/",
  plugins: [
    react(),
    tailwindcss(),
    shippedEnvironment(),
    licenses.page,
    // Monaco and its worker are fetched when the first editor opens; the
    // editor's page and the runner window's view when first shown.
    keepOffStartPage(["monaco-editor", "@monaco-editor/react", "@monaco-editor/loader"], ["editor/page/", "runner/"]),
  ],
  define: {
    __DOVEX_SITE__: JSON.stringify(process.env.DOVEX_SITE_URL || "https://dovex.invalid"),
  },
  build: {
    // The program's build puts the pages in its build folder (DOVEX_PAGES_DIR),
    // where the embedding, the browser tests and the licence check read them.
    outDir: process.env.DOVEX_PAGES_DIR ?? "dist",
    emptyOutDir: true,
    // Monaco is one large chunk that is only fetched when an editor opens
    // (checked by keepOffStartPage).
    chunkSizeWarningLimit: 5000,
  },
  worker: {
    format: "es",
    plugins: () => [licenses.worker()],
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./vitest.setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**", "e2e/**"],
    // Rendering tests take several seconds on a loaded machine; the default
    // of 5 s failed them there while they pass alone.
    testTimeout: 20000,
  },
});
