import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "@playwright/test";

// Debian's Chromium: a browser is never downloaded for the tests.
const chromium = process.env.DOVEX_CHROMIUM ?? "/usr/bin/chromium";
const port = Number(process.env.DOVEX_E2E_PORT ?? 4173);

export default defineConfig({
  testDir: "e2e",
  testMatch: "*.e2e.ts",
  outputDir: "e2e/.results",
  // Limits that hold on a busy machine (CI may have two cores and other work
  // beside the tests: eight times the work of a quiet machine). Every wait is
  // on a condition, so a correct run never reaches them; they only bound how
  // long a fault takes to show. A test takes up to 20 s on a quiet machine; a
  // page's answer, which Playwright's own 5 s covers there, gets 30 s; the
  // slower conditions (a run's end, Monaco, ten thousand scripts) name a
  // minute where they wait.
  timeout: 180_000,
  expect: { timeout: 30_000 },
  fullyParallel: true,
  // Each worker drives a browser and a core of its own: half the cores, and
  // at least two.
  workers: Math.max(2, Math.floor(availableParallelism() / 2)),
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
    timeout: 120_000,
  },
});
