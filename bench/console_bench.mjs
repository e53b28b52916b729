// Lines per second from "execution-stdout" events to the drawn console of the
// library page: the built pages in Debian's Chromium with a stand-in host that
// knows one script; the lines arrive in batches of 1,000 per task, as the host
// delivers them, and the clock stops when the last line is on the screen.
//
//   cd ui && npx vite build && node ../bench/console_bench.mjs [lines]
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";

// Playwright comes from the pages' own packages (run from ui/).
const { chromium } = createRequire(path.join(process.cwd(), "package.json"))("@playwright/test");

const lines = Number(process.argv[2] ?? 100_000);
const port = Number(process.env.DOVEX_BENCH_PORT ?? 4979);
const server = spawn("npx", ["vite", "preview", "--host", "127.0.0.1", "--port", String(port), "--strictPort"], {
  stdio: "ignore",
  // Its own process group, so that the preview server behind npx ends with it.
  detached: true,
});
await new Promise((resolve) => setTimeout(resolve, 3000));

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => {
    localStorage.setItem("dovex:disclaimer-accepted-v1", "true");
    const script = {
      id: "s1", origin_id: "s1", name: "Printer", description: "", code: "print()", group_name: null,
      script_type: "standard", browser_channel: "chrome", browser_keep_open: false, created_at: "2026-01-01T00:00:00Z",
      updated_at: "2026-01-01T00:00:00Z", favorite: false, execution_count: 0, last_status: null,
      last_executed_at: null, sort_order: 0,
    };
    const answers = { list_scripts: [script], get_script: script, get_running_scripts: [], list_input_fields: [], execute_script: "e1" };
    window.webkit = {
      messageHandlers: {
        dovex: { postMessage: async (message) => ({ ok: true, value: answers[message.cmd] ?? null }) },
      },
    };
  });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.getByRole("button", { name: "Execute" }).first().click();
  await page.getByRole("tab", { name: /Printer/ }).waitFor();

  const elapsed = await page.evaluate(async (count) => {
    const last = `line ${count - 1}`;
    const output = () => document.querySelector('[data-testid="console-output"]');
    const start = performance.now();
    for (let sent = 0; sent < count; ) {
      const end = Math.min(count, sent + 1000);
      for (; sent < end; sent++) window.__DOVEX__.emit("execution-stdout", { scriptId: "s1", data: `line ${sent}\n` });
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    while (!output()?.textContent?.includes(last)) await new Promise((resolve) => requestAnimationFrame(resolve));
    return performance.now() - start;
  }, lines);
  console.log(`${lines} lines in ${elapsed.toFixed(0)} ms: ${Math.round((lines / elapsed) * 1000)} lines/s`);
} finally {
  await browser.close();
  process.kill(-server.pid, "SIGTERM");
}
