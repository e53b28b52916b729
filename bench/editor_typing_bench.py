#!/usr/bin/env python3
"""Keys typed into the script page's code editor in the real desktop program,
measured from outside.

Run under a virtual display (bench/README.md):

    xvfb-run -a -s "-screen 0 1400x900x24" python3 bench/editor_typing_bench.py build \\
        [--compare OTHER_BUILD] [--rounds N] [--busy N] [--keys 60] [--rates 15,20,25,30,40,60]

With scratch XDG folders (new ones for each build and round), the library gets
one script of about 60 lines; build/dovex starts, the disclaimer is accepted
with the pointer, the script is opened and the pointer puts the cursor into its
code. Then, for each rate, a new line is begun and --keys characters of Python
are typed at that rate through XTest (typing/type_keys.c, each press on the
clock), and the bench waits for the stored code to hold all of them. The page
stores the code one second after the last change it took, so the last key was
taken one second before the code was stored. Per rate:

- lag: from the last key sent to the last key taken;
- taken: the keys over the time from the first key sent to the last taken,
  which falls below the rate sent once the editor falls behind;
- the CPU time per key of the web process's main thread (the page: script,
  style, layout and drawing) and of the program's own process (the window,
  which also composes the page's frames), from the first key to the store.

The first round of each program types one line first and leaves it out: the
script engine compiles the editor's code as it first runs.

"keys per second without falling behind" is the highest rate whose last key
was taken within 0.25 s of being sent.

--compare runs another build's dovex and dovex-headless the same way, in
interleaved rounds (A B, then B A, ...); --busy starts that many busy loops
for the whole measurement.
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from desktop_probe import accept_disclaimer, headless, wait_until, web_process_pid

HERE = Path(__file__).resolve().parent
TICK = os.sysconf("SC_CLK_TCK")
LAG_LIMIT = 0.25

# What the script holds when it opens: some lines, so that the page's checks
# of the code have something to read.
SCRIPT = "import json\nimport sys\n\nwith open(sys.argv[1], encoding=\"utf-8\") as f:\n    inputs = json.load(f)\n\n" + "".join(
    f"def step_{n}(values):\n    total = sum(value * {n} for value in values)\n    return total + len(values)\n\n"
    for n in range(14)
)
# A line as typed, without quotes (the editor closes them itself) or a line
# feed (which takes a suggestion): names, dots and brackets.
LINE = "result = sorted(item.name for item in basket.items if item.price > limit) + list(os.path.sep) "


def cpu_seconds(pid, thread=None):
    """User and system time of a process (all its threads) or of one of its threads."""
    path = f"/proc/{pid}/task/{thread}/stat" if thread else f"/proc/{pid}/stat"
    try:
        fields = Path(path).read_text().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICK


def click(x, y, repeat=1):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", str(repeat),
                    "--delay", "80", "1"], check=True)


def keys(*names):
    subprocess.run(["xdotool", "key", *names], check=True)


class Library:
    """Scratch XDG folders with one script in their library."""

    def __init__(self, build):
        self.folder = Path(tempfile.mkdtemp(prefix="dovex-typing-bench-"))
        for name in ("home", "data", "config", "runtime"):
            (self.folder / name).mkdir()
        os.chmod(self.folder / "runtime", 0o700)
        self.env = dict(os.environ, HOME=str(self.folder / "home"), XDG_DATA_HOME=str(self.folder / "data"),
                        XDG_CONFIG_HOME=str(self.folder / "config"), XDG_RUNTIME_DIR=str(self.folder / "runtime"))
        os.environ.update(self.env)
        answers = headless(build, [
            {"id": 1, "cmd": "create_script", "args": {"req": {"name": "Typed", "description": "", "code": SCRIPT}}},
            {"id": 2, "cmd": "set_setting", "args": {"key": "language", "value": "en"}},
            # No banner about the unreachable update server moving the page down.
            {"id": 3, "cmd": "set_setting", "args": {"key": "check_updates", "value": "false"}},
        ])
        self.script_id = answers[0]["value"]["id"]
        self.database = self.folder / "data" / "com.dovex.app" / "dovex.db"

    def code(self):
        try:
            with sqlite3.connect(f"file:{self.database}?mode=ro", uri=True, timeout=1) as db:
                return db.execute("select code from scripts where id = ?", (self.script_id,)).fetchone()[0]
        except sqlite3.Error:
            return ""

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def open_editor():
    """Accepts the disclaimer, opens the script and puts the cursor at the end of its code."""
    x, y, _width, _height = accept_disclaimer()
    time.sleep(1)
    # The script's row, then a line of the code once the editor is there.
    click(x + 400, y + 193, repeat=2)
    time.sleep(6)
    click(x + 300, y + 200)
    keys("ctrl+End")


def type_line(probe, library, rate, text, pids):
    """Types `text` at `rate` on a new line; answers (lag, taken per second, CPU per key: page, window)."""
    keys("Escape", "ctrl+End", "Return")
    time.sleep(1.5)
    page, window = pids
    page_cpu, window_cpu = cpu_seconds(page, page), cpu_seconds(window)
    sent = subprocess.run([str(probe), str(rate), text], capture_output=True, text=True, check=True).stdout.split()
    first, last = float(sent[0]), float(sent[1])
    assert wait_until(lambda: text in library.code(), 300, step=0.01), "the typed line was never stored"
    stored = time.monotonic()
    taken = stored - 1.0  # the page stores one second after the last change it took
    count = len(text)
    return (taken - last, count / (taken - first), (cpu_seconds(page, page) - page_cpu) / count,
            (cpu_seconds(window) - window_cpu) / count)


def measure(build, probe, rates, count, warm):
    library = Library(build)
    program = subprocess.Popen([str(build / "dovex")], env=library.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        open_editor()
        page = web_process_pid(program.pid)
        assert page, "no web process"
        line = (LINE * (count // len(LINE) + 2))
        if warm:
            type_line(probe, library, 20, "w" + line[:count - 1], (page, program.pid))
        return {rate: type_line(probe, library, rate, f"r{n}" + line[:count - 2], (page, program.pid))
                for n, rate in enumerate(rates)}
    except BaseException:
        subprocess.run(["import", "-window", "root", str(library.folder / "failed.png")])
        print(f"screen when it failed: {library.folder / 'failed.png'}")
        raise
    finally:
        program.terminate()
        program.wait(timeout=60)
        if program.returncode == 0:
            library.remove()


def without_falling_behind(result):
    kept = [rate for rate, (lag, *_rest) in result.items() if lag <= LAG_LIMIT]
    return max(kept) if kept else 0


def report(name, result):
    print(f"{name}: {without_falling_behind(result):g} keys per second without falling behind")
    for rate, (lag, taken, page, window) in result.items():
        print(f"  {rate:>4g}/s: last key taken {lag * 1000:6.0f} ms after it was sent, {taken:5.1f} keys/s taken;"
              f" CPU per key: page {page * 1000:5.1f} ms, window {window * 1000:5.1f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--compare", help="another build folder, measured in turn with the first")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside the measurement")
    parser.add_argument("--keys", type=int, default=60)
    parser.add_argument("--rates", default="15,20,25,30,40,60")
    options = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("run under xvfb-run (see the top of this file)")
    builds = [Path(options.build).resolve()] + ([Path(options.compare).resolve()] if options.compare else [])
    rates = [float(rate) for rate in options.rates.split(",")]
    probe = builds[0] / "bench-typing" / "type_keys"
    probe.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", probe, HERE / "typing" / "type_keys.c", "-lX11", "-lXtst"],
                   check=True)
    window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(options.busy)]
    results = {build: [] for build in builds}
    try:
        time.sleep(1)
        for round_number in range(options.rounds):
            for build in builds if round_number % 2 == 0 else builds[::-1]:
                load = os.getloadavg()
                result = measure(build, probe, rates, options.keys, warm=True)
                results[build].append(result)
                report(f"{build} (load average {load[0]:.1f}; {options.busy} busy loops)", result)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
        window_manager.terminate()
    if options.rounds > 1:
        print("\nmedians of the rounds:")
        for build, rounds in results.items():
            median = {rate: tuple(statistics.median(r[rate][i] for r in rounds) for i in range(4)) for rate in rates}
            report(str(build), median)


if __name__ == "__main__":
    main()
