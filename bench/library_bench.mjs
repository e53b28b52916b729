// How fast the library page draws a large library and follows the search box:
// the built pages in Debian's Chromium, joined to build/dovex-headless the way
// the browser tests join them, with 10,000 scripts written into its database.
//
//   1. list: from the moment the list_scripts answer reaches the page to the
//      first frame that shows the rows and the count; the anchor is the same
//      page with 10 scripts, in the same run.
//   2. keystroke: from a key's keydown to the first frame that shows the
//      filtered list (its count changed with every key), and to the frame that
//      shows the key in the box, and to the moment the new count is in the page
//      (before its frame); the anchor is the same keys on 10 scripts.
//
//   cd ui && npx vite build && node ../bench/library_bench.mjs [runs]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

// Playwright comes from the pages' own packages (run from ui/).
const { chromium } = createRequire(path.join(process.cwd(), "package.json"))("@playwright/test");

const runs = Number(process.argv[2] ?? 5);
const port = Number(process.env.DOVEX_BENCH_PORT ?? 4965);
const headless = process.env.DOVEX_HEADLESS ?? path.join(process.cwd(), "..", "build", "dovex-headless");

class Core {
  constructor() {
    this.home = mkdtempSync(path.join(tmpdir(), "dovex-bench-"));
    this.child = spawn(headless, [], {
      env: {
        PATH: process.env.PATH,
        HOME: path.join(this.home, "home"),
        XDG_DATA_HOME: path.join(this.home, "data"),
        XDG_CONFIG_HOME: path.join(this.home, "config"),
        TMPDIR: tmpdir(),
      },
      stdio: ["pipe", "pipe", "inherit"],
    });
    this.nextId = 1;
    this.waiting = new Map();
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const message = JSON.parse(line);
      if ("event" in message) return;
      this.waiting.get(message.id)?.(message);
      this.waiting.delete(message.id);
    });
  }
  request(cmd, args = {}, window = "main") {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(`${JSON.stringify({ id, window, cmd, args })}\n`);
    });
  }
  database() {
    const found = [];
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const full = path.join(dir, name);
        if (statSync(full).isDirectory()) walk(full);
        else if (name.endsWith(".db")) found.push(full);
      }
    };
    walk(this.home);
    return found[0];
  }
  // One statement, one transaction: through the commands it would take a minute.
  async seed(count) {
    await this.request("set_setting", { key: "language", value: "en" });
    execFileSync("sqlite3", [
      this.database(),
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 1})
       INSERT INTO scripts (id, origin_id, name, description, code, group_name, created_at, updated_at, sort_order)
       SELECT printf('bulk-%05d', i), printf('bulk-%05d', i), printf('Script %05d', i),
              printf('Nightly task number %d', i), 'print(1)',
              CASE i % 3 WHEN 0 THEN 'Reports' WHEN 1 THEN 'Backups' ELSE NULL END,
              '2026-01-02T09:00:00Z', '2026-01-02T09:00:00Z', i
       FROM n;`,
    ]);
  }
  async stop() {
    this.child.stdin.end();
    await new Promise((resolve) => this.child.once("exit", resolve));
    rmSync(this.home, { recursive: true, force: true });
  }
}

// What the page's search shows for a text, as it filters: name and description, any case.
function shownFor(count, search) {
  const needle = search.toLowerCase();
  let shown = 0;
  for (let i = 0; i < count; i++) {
    const key = `script ${String(i).padStart(5, "0")}\nnightly task number ${i}`;
    if (needle.trim() === "" || key.includes(needle)) shown++;
  }
  return shown;
}

const countText = (n) => (n === 1 ? "1 script" : `${n} scripts`);

async function openPage(browser, core) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  // The answer crosses as JSON text, parsed in the page, as the desktop host delivers it.
  await page.exposeFunction("__dovexRequest", async (message) =>
    JSON.stringify(await core.request(message.cmd, message.args ?? {}, "main")),
  );
  await page.addInitScript(() => {
    localStorage.setItem("dovex:disclaimer-accepted-v1", "true");
    // Defeats the request to the maker's site.
    window.__DOVEX_WINDOW__ = "main";
    const marks = (window.__bench = { answeredAt: null, drawnAt: null });
    window.webkit = {
      messageHandlers: {
        dovex: {
          postMessage: async (message) => {
            const answer = JSON.parse(await window.__dovexRequest(message));
            if (message.cmd === "list_scripts" && marks.answeredAt === null) {
              marks.answeredAt = performance.now();
              const expected = answer.value.length === 1 ? "1 script" : `${answer.value.length} scripts`;
              const look = () => {
                const rows = document.querySelector('[role="row"][aria-rowindex="2"]');
                const count = [...document.querySelectorAll("h1 + span")].some((e) => e.textContent === expected);
                if (rows && count) marks.drawnAt = performance.now();
                else requestAnimationFrame(look);
              };
              requestAnimationFrame(look);
            }
            return answer;
          },
        },
      },
    };
  });
  await context.route(/^https?:\/\/([^/]+\.)?invalid(:\d+)?\//, (route) => route.abort("namenotresolved"));
  return page;
}

async function listDrawn(page) {
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => window.__bench.drawnAt !== null, null, { timeout: 60_000 });
  return page.evaluate(() => window.__bench.drawnAt - window.__bench.answeredAt);
}

// Each key of `keys` typed into the search box: the time to the frame showing
// the new count, and to the frame showing the key in the box.
async function keystrokes(page, count, keys) {
  const box = page.getByRole("textbox", { name: "Search scripts..." });
  await box.click();
  await page.evaluate(() => {
    document.addEventListener("keydown", () => (window.__bench.keyAt = performance.now()), true);
  });
  const listTimes = [];
  const echoTimes = [];
  const commitTimes = [];
  let text = "";
  for (const key of keys) {
    const before = shownFor(count, text);
    text = key === "Backspace" ? text.slice(0, -1) : text + key;
    const expected = countText(shownFor(count, text));
    if (countText(before) === expected) throw new Error(`"${text}" does not change the count`);
    const waiting = page.evaluate(
      ([expectedCount, value]) =>
        new Promise((resolve) => {
          let echo = null;
          let committed = null;
          const shown = () => [...document.querySelectorAll("h1 + span")].some((e) => e.textContent === expectedCount);
          // The moment the new count is in the page, before the frame that shows it.
          const observer = new MutationObserver(() => {
            if (committed === null && shown()) committed = performance.now();
          });
          observer.observe(document.body, { childList: true, subtree: true, characterData: true });
          const look = () => {
            const now = performance.now();
            if (echo === null && document.querySelector("input[type=text]")?.value === value) echo = now;
            if (shown() && echo !== null) {
              observer.disconnect();
              const at = window.__bench.keyAt;
              resolve([now - at, echo - at, (committed ?? now) - at]);
            } else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }),
      [expected, text],
    );
    await page.keyboard.press(key);
    const [list, echo, committed] = await waiting;
    listTimes.push(list);
    echoTimes.push(echo);
    commitTimes.push(committed);
  }
  return { listTimes, echoTimes, commitTimes };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (values) =>
  `median ${median(values).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms (${values.length} samples)`;

const server = spawn("npx", ["vite", "preview", "--host", "127.0.0.1", "--port", String(port), "--strictPort"], {
  stdio: "ignore",
  // Its own process group, so that the preview server behind npx ends with it.
  detached: true,
});
await new Promise((resolve) => setTimeout(resolve, 3000));

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
// Keys that change the count each time, so that every one has a list to draw.
const keysFor = (count) =>
  count > 100
    ? ["4", "2", "4", "2", "Backspace", "Backspace", "Backspace", "Backspace"]
    : ["4", "Backspace", "7", "Backspace", "2", "Backspace", "9", "Backspace"];
try {
  for (const count of (process.env.BENCH_SIZES ?? "10,10000").split(",").map(Number)) {
    const core = new Core();
    await core.seed(count);
    const page = await openPage(browser, core);
    const drawn = [];
    const lists = [];
    const echoes = [];
    const commits = [];
    for (let run = 0; run < runs; run++) {
      drawn.push(await listDrawn(page));
      const { listTimes, echoTimes, commitTimes } = await keystrokes(page, count, keysFor(count));
      lists.push(...listTimes);
      echoes.push(...echoTimes);
      commits.push(...commitTimes);
    }
    console.log(`${count} scripts: drawn after the answer: ${fmt(drawn)}`);
    console.log(`${count} scripts: keystroke to the filtered list drawn: ${fmt(lists)}`);
    console.log(`${count} scripts: keystroke to the filtered list in the page (before its frame): ${fmt(commits)}`);
    console.log(`${count} scripts: keystroke to the key in the box: ${fmt(echoes)}`);
    await page.context().close();
    await core.stop();
  }
} finally {
  await browser.close();
  process.kill(-server.pid, "SIGTERM");
}
