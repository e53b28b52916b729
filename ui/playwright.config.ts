import { fileURLToPath } from "node:url";
import { defineConfig } from "@playwright/test";

// Debian's Chromium: a browser is never downloaded for the tests.
const chromium = process.env.DOVEX_CHROMIUM ?? "/usr/bin/chromium";
const port = Number(process.env.DOVEX_E2E_PORT ?? 4173);

export default defineConfig({
  testDir: "e2e",
  testMatch: "*.e2e.ts",
  outputDir: "e2e/.results",
  timeout: 30_000,
  fullyParallel: true,
  workers: 2,
  reporter: [["list"]],
  use: {
    baseURL: `http://127.0.0.1:${port}`,
    viewport: { width: 1280, height: 800 },
    launchOptions: {
      executablePath: chromium,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
  webServer: {
    command: `npx vite preview --host 127.0.0.1 --port ${port} --strictPort`,
    // The pages the program's build made (build/pages), never built again here.
    env: { DOVEX_PAGES_DIR: process.env.DOVEX_PAGES_DIR ?? fileURLToPath(new URL("../build/pages", import.meta.url)) },
    url: `http://127.0.0.1:${port}/`,
    reuseExistingServer: false,
    timeout: 60_000,
  },
});
