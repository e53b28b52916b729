"""What dovex_browser costs over driving playwright-core from Node directly.

Two figures, each for a script run by the shipped interpreter through
dovex_browser and for the same script written in Node on the shipped
playwright-core:
  - start: from the script's process being started to its first page action
    (page.goto of a page on 127.0.0.1) having finished;
  - inner_text x100: 100 inner_text calls on that page, one after another.

Run from the checkout, after a build (needs /usr/bin/chromium, and Xvfb when
there is no display):
    python3 bench/browser_bench.py [build folder] [rounds]
"""

import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

CHROMIUM = "/usr/bin/chromium"
PAGE = b"<!doctype html><title>Bench</title><p id='v'>Some text to read</p>"

PYTHON_SCRIPT = """
import sys, time
from dovex_browser import open_browser
page = open_browser()
page.goto(sys.argv[1])
started = time.time()
for _ in range(100):
    page.inner_text("#v")
print(started, time.time() - started)
"""

NODE_SCRIPT = """
const { chromium } = require(process.argv[2]);
(async () => {
  const context = await chromium.launchPersistentContext(process.argv[4], {
    executablePath: process.argv[5], headless: false, viewport: null });
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(process.argv[3]);
  const started = Date.now() / 1000;
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < 100; i++) await page.innerText('#v');
  const spent = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(started, spent);
  await context.close();
})();
"""


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def serve():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}/"


def display():
    """A display for the headed browser: the session's, or a private Xvfb."""
    if os.environ.get("DISPLAY"):
        return None
    for number in range(90, 110):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten",
                                 "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                os.environ["DISPLAY"] = f":{number}"
                return xvfb
            time.sleep(0.05)
        xvfb.kill()
    sys.exit("no display and Xvfb could not start")


def timed_run(command, env):
    """(seconds from start to the first page action, seconds of 100 inner_text)."""
    began = time.time()
    out = subprocess.run(command, env=env, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        sys.exit(f"{command[0]} failed:\n{out.stderr}")
    first_action_done, hundred = (float(x) for x in out.stdout.split())
    return first_action_done - began, hundred


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    resources = build / "resources"
    python = resources / "python" / "bin" / "python3"
    core = resources / "browser_helper" / "node_modules" / "playwright-core"
    url = serve()
    xvfb = display()
    work = Path(tempfile.mkdtemp(prefix="dovex-browser-bench-"))
    try:
        (work / "bench.py").write_text(PYTHON_SCRIPT)
        (work / "bench.cjs").write_text(NODE_SCRIPT)
        results = {"dovex_browser (Python)": [], "playwright-core (Node)": []}
        for round_ in range(rounds):
            profile = work / f"profile-{round_}"
            env = dict(os.environ, DOVEX_BROWSER_EXECUTABLE=CHROMIUM,
                       DOVEX_BROWSER_PROFILE=str(profile / "py"))
            results["dovex_browser (Python)"].append(
                timed_run([str(python), str(work / "bench.py"), url], env))
            results["playwright-core (Node)"].append(
                timed_run(["node", str(work / "bench.cjs"), str(core), url, str(profile / "node"),
                           CHROMIUM], dict(os.environ)))
        print(f"median of {rounds} rounds")
        print(f"{'':24} {'start to first action':>22} {'100 inner_text':>15}")
        for name, runs in results.items():
            start = statistics.median(r[0] for r in runs) * 1000
            texts = statistics.median(r[1] for r in runs) * 1000
            print(f"{name:24} {start:19.0f} ms {texts:12.1f} ms")
        print(json.dumps({name: runs for name, runs in results.items()}))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if xvfb:
            xvfb.kill()
            xvfb.wait()


if __name__ == "__main__":
    main()
