import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { licenseRecords } from "./buildtools/licenses/plugin.ts";

const licenses = licenseRecords({
  nodeModules: fileURLToPath(new URL("./node_modules", import.meta.url)),
  // The build folder's list of what the desktop program links; the CMake
  // build names its own, a plain `npm run build` uses the default build folder.
  inputsFile:
    process.env.DOVEX_LICENSE_INPUTS ??
    fileURLToPath(new URL("../build/licenses/inputs.json", import.meta.url)),
});

export default defineConfig({
  // Absolute asset paths: the desktop program serves the build from the root of
  // its own origin, and deep links such as /script/<id> must still find them.
  base: "/",
  plugins: [react(), tailwindcss(), licenses.page],
  define: {
    __DOVEX_SITE__: JSON.stringify(process.env.DOVEX_SITE_URL || "https://dovex.invalid"),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Monaco is one large chunk that is only fetched when an editor opens.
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
  },
});
