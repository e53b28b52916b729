"""What the Python client costs over driving playwright-core from Node directly.

The same small script in each of the ways a browser script can open its
browser, run by the shipped interpreter (dovex_browser's open_browser(),
playwright.sync_api's sync_playwright()) and written in Node on the shipped
playwright-core (open_browser()'s persistent profile as
chromium.launchPersistentContext(), sync_playwright()'s launch as
chromium.launch()), each timed for:
  - start: from the script's process being started to its first page action
    (page.goto of a page on 127.0.0.1) having finished;
  - inner_text x100: 100 inner_text calls on that page, one after another.

Run from the checkout, after a build (needs /usr/bin/chromium, and Xvfb when
there is no display):
    python3 bench/browser_bench.py [build folder] [rounds] [--load]
        [--compare other build folder]
--load runs 8 busy loops (one per core of the reference machine) meanwhile;
--compare adds the Python ways of another build (an older one) to each round.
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

# Each script prints when its first action had finished and how long 100
# inner_text calls took.
_PYTHON_TAIL = """
page.goto(sys.argv[1])
first_action_done = time.time()
started = time.perf_counter()
for _ in range(100):
    page.inner_text("#v")
print(first_action_done, time.perf_counter() - started)
"""

OPEN_BROWSER_SCRIPT = """
import sys, time
from dovex_browser import open_browser
page = open_browser()
""" + _PYTHON_TAIL

SYNC_PLAYWRIGHT_SCRIPT = """
import sys, time
from playwright.sync_api import sync_playwright
with sync_playwright() as p:
    browser = p.chromium.launch(headless=sys.argv[2] == "headless")
    page = browser.new_page()
""" + "\n".join("    " + line for line in _PYTHON_TAIL.splitlines()) + """
    browser.close()
"""

# argv: playwright-core, url, "headed" or "headless", browser, [profile folder]
NODE_SCRIPT = """
const { chromium } = require(process.argv[2]);
(async () => {
  const options = { executablePath: process.argv[5], headless: process.argv[4] === 'headless' };
  const profile = process.argv[6];
  const browser = profile
    ? await chromium.launchPersistentContext(profile, options)
    : await chromium.launch(options);
  const page = profile ? browser.pages()[0] || (await browser.newPage()) : await browser.newPage();
  await page.goto(process.argv[3]);
  const firstActionDone = Date.now() / 1000;
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < 100; i++) await page.innerText('#v');
  const spent = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(firstActionDone, spent);
  await browser.close();
})();
"""


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        try:
            self.wfile.write(PAGE)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a browser that ended meanwhile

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


def busy_loops(count):
    """`count` processes that keep a core each busy until killed."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def python_ways(build, work, url, label=""):
    """The Python ways of a build: name -> (command, the Node way it is set against)."""
    python = str(build / "resources" / "python" / "bin" / "python3")
    return {
        f"open_browser() (Python, headed){label}":
            ([python, str(work / "open_browser.py"), url], "playwright-core (Node, headed, profile)"),
        f"sync_playwright() (Python, headed){label}":
            ([python, str(work / "sync_playwright.py"), url, "headed"],
             "playwright-core (Node, headed)"),
        f"sync_playwright() (Python, headless){label}":
            ([python, str(work / "sync_playwright.py"), url, "headless"],
             "playwright-core (Node, headless)"),
    }


def main():
    args = sys.argv[1:]
    load = "--load" in args
    compare = None
    if "--compare" in args:
        at = args.index("--compare")
        compare = Path(args[at + 1]).resolve()
        del args[at:at + 2]
    args = [arg for arg in args if arg != "--load"]
    build = Path(args[0] if args else "build").resolve()
    rounds = int(args[1]) if len(args) > 1 else 5
    core = str(build / "resources" / "browser_helper" / "node_modules" / "playwright-core")
    url = serve()
    xvfb = display()
    work = Path(tempfile.mkdtemp(prefix="dovex-browser-bench-"))
    loops = busy_loops(8) if load else []
    load_before = os.getloadavg()[0]
    try:
        (work / "open_browser.py").write_text(OPEN_BROWSER_SCRIPT)
        (work / "sync_playwright.py").write_text(SYNC_PLAYWRIGHT_SCRIPT)
        (work / "bench.cjs").write_text(NODE_SCRIPT)
        node = ["node", str(work / "bench.cjs"), core, url]
        ways = {name: command for name, (command, _) in python_ways(build, work, url).items()}
        anchors = {name: anchor for name, (_, anchor) in python_ways(build, work, url).items()}
        if compare:
            for name, (command, anchor) in python_ways(compare, work, url, " [compared]").items():
                ways[name] = command
                anchors[name] = anchor
        ways["playwright-core (Node, headed, profile)"] = node + ["headed", CHROMIUM, "<profile>"]
        ways["playwright-core (Node, headed)"] = node + ["headed", CHROMIUM]
        ways["playwright-core (Node, headless)"] = node + ["headless", CHROMIUM]
        results = {name: [] for name in ways}
        # The ways take turns in each round, so that a change of the machine's
        # load meanwhile falls on all of them alike. Each start has a new
        # profile folder, as each run has.
        for round_ in range(rounds):
            for index, (name, command) in enumerate(ways.items()):
                profile = work / f"profile-{round_}-{index}"  # the run's folder
                profile.mkdir()
                command = [str(profile) if part == "<profile>" else part for part in command]
                # The shipped environment is not written by runs (an installed
                # program's folder is not the user's): no bytecode is cached on
                # the way.
                env = dict(os.environ, DOVEX_BROWSER_EXECUTABLE=CHROMIUM,
                           DOVEX_BROWSER_PROFILE=str(profile / "py"), PYTHONDONTWRITEBYTECODE="1")
                results[name].append(timed_run(command, env))
                shutil.rmtree(profile, ignore_errors=True)
        load_after = os.getloadavg()[0]
        print(f"median of {rounds} rounds" + (", 8 busy loops running" if load else "") +
              f"; load average {load_before:.1f} before, {load_after:.1f} after")
        print(f"{'':50} {'start to first action':>22} {'to Node':>8} {'100 inner_text':>15}")
        for name, runs in results.items():
            start = statistics.median(r[0] for r in runs) * 1000
            texts = statistics.median(r[1] for r in runs) * 1000
            # Each start against its Node way's in the same round, where the
            # machine's load was alike: the median of those ratios.
            ratio = ""
            if name in anchors:
                ratio = f"{statistics.median(a[0] / b[0] for a, b in zip(runs, results[anchors[name]])):7.2f}x"
            print(f"{name:50} {start:19.0f} ms {ratio:>8} {texts:12.1f} ms")
        print(json.dumps({name: runs for name, runs in results.items()}))
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        shutil.rmtree(work, ignore_errors=True)
        if xvfb:
            xvfb.kill()
            xvfb.wait()


if __name__ == "__main__":
    main()
