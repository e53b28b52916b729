#!/usr/bin/env python3
"""A run printing many lines in the real desktop program, measured from outside.

Run under a virtual display (bench/README.md):

    xvfb-run -a -s "-screen 0 1400x900x24" python3 bench/desktop_output_bench.py build [lines]
        [--compare OTHER_BUILD] [--rounds N] [--busy N] [--click-every SECONDS]

With scratch XDG folders (new ones for each build and round), the library gets one script that prints `lines` lines
(1,000,000 by default). The anchor is the core's own end: the same run through
dovex-headless, whose events a reader here takes as fast as they come. Then
build/dovex starts, the disclaimer is accepted with the pointer, the script is
started with its Execute button, and during the run:

- clicks: every 0.25 s the library's list and grid buttons are clicked in turn
  (XTest); the time from the press until the other button loses its highlight
  on the screen (the frame that shows the answer) is the window's answer to a
  click. Only clicks pressed before the page's end count as during the run
  (the bench goes on clicking while it makes sure the end stays); those
  pressed before the core's end, while the script still prints, are also
  given apart. The same clicks in the same window before and after the run,
  under the same load, are the idle window's answer: what the run adds is the
  difference;
- the core's end: the run's log row leaving "running";
- the page's end: the console's "Running" mark going from the screen (a pixel
  of it, read from the X server), i.e. the end event applied in the page;
- the web process's resident memory, before the run and its peak.

--compare runs another build's dovex and dovex-headless the same way, in
interleaved rounds (A B, then B A, ...); --busy starts that many busy loops
for the whole measurement, so that the anchor, the idle clicks and the run
share the load.
"""
import argparse
import ctypes
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from desktop_probe import headless, process_rss_kib, wait_until, web_process_pid

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("lines", nargs="?", type=int, default=1_000_000)
parser.add_argument("--compare", help="another build folder, measured in turn with the first")
parser.add_argument("--rounds", type=int, default=1)
parser.add_argument("--busy", type=int, default=0, help="busy loops beside the measurement")
parser.add_argument("--click-every", type=float, default=0.25)
options = parser.parse_args()
lines = options.lines
builds = [Path(options.build).resolve()] + ([Path(options.compare).resolve()] if options.compare else [])

scratch = database = None


def fresh_folders():
    """Scratch XDG folders of their own for each measurement (the disclaimer shows again)."""
    global scratch, database
    scratch = Path(tempfile.mkdtemp(prefix="dovex-bench-"))
    for name in ("home", "data", "config", "runtime"):
        (scratch / name).mkdir()
    os.chmod(scratch / "runtime", 0o700)
    os.environ.update(HOME=str(scratch / "home"), XDG_DATA_HOME=str(scratch / "data"),
                      XDG_CONFIG_HOME=str(scratch / "config"), XDG_RUNTIME_DIR=str(scratch / "runtime"))
    database = scratch / "data" / "com.dovex.app" / "dovex.db"

CODE = f"""import sys
write = sys.stdout.write
for n in range({lines}):
    write(f"line {{n}} of the output\\n")
"""


def core_own_end(build, script_id):
    """Seconds from execute_script to execution-done through dovex-headless."""
    host = subprocess.Popen([str(build / "dovex-headless")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            bufsize=1 << 20)
    start = time.monotonic()
    request = {"id": 1, "cmd": "execute_script", "args": {"scriptId": script_id, "inputs": {}}}
    host.stdin.write((json.dumps(request) + "\n").encode())
    host.stdin.flush()
    seen = 0
    for raw in host.stdout:
        if raw.startswith(b'{"event":"execution-stdout"'):
            seen += 1
        elif raw.startswith(b'{"event":"execution-done"'):
            break
    elapsed = time.monotonic() - start
    host.stdin.close()
    host.wait()
    assert seen == lines, f"headless delivered {seen} of {lines} lines"
    return elapsed


# ---- the screen ----

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtest = ctypes.CDLL("libXtst.so.6")
xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(display)


def press(x, y):
    """A click sent straight to the X server, so that its time is the window's alone."""
    xtest.XTestFakeMotionEvent(display, -1, x, y, 0)
    xtest.XTestFakeButtonEvent(display, 1, 1, 0)
    xtest.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XFlush(display)


def pixel(x, y):
    image = x11.XGetImage(display, root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
    value = x11.XGetPixel(image, 0, 0)
    x11.XDestroyImage(image)
    return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF


def greenish(rgb):
    r, g, b = rgb
    return g > 100 and g > r + 15 and g > b + 20


def click(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


def run_status():
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=1) as db:
        row = db.execute("select status from execution_logs order by started_at desc limit 1").fetchone()
        return row[0] if row else None


def library_of_one(build):
    fresh_folders()
    answers = headless(build, [
        {"id": 1, "cmd": "create_script", "args": {"req": {"name": "Printer", "description": "", "code": CODE}}},
        {"id": 2, "cmd": "set_setting", "args": {"key": "language", "value": "en"}},
        # No banner about the unreachable update server moving the page down.
        {"id": 3, "cmd": "set_setting", "args": {"key": "check_updates", "value": "false"}},
    ])
    return answers[0]["value"]["id"]


def main():
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(options.busy)]
    results = {build: [] for build in builds}
    try:
        for round_number in range(options.rounds):
            order = builds if round_number % 2 == 0 else builds[::-1]
            for build in order:
                script_id = library_of_one(build)
                load = os.getloadavg()
                anchor = core_own_end(build, script_id)
                print(f"\n{build} (load average {load[0]:.1f}, {load[1]:.1f}, {load[2]:.1f}; "
                      f"{options.busy} busy loops)")
                print(f"core's own end (dovex-headless, {lines:,} lines): {anchor * 1000:,.0f} ms")
                results[build].append(desktop_run(build, anchor))
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    if options.rounds > 1 or len(builds) > 1:
        summary(results)


def desktop_run(build, anchor):
    program = subprocess.Popen([str(build / "dovex")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return measure(program, anchor)
    except BaseException:
        subprocess.run(["import", "-window", "root", str(scratch / "failed.png")])
        print(f"screen when it failed: {scratch / 'failed.png'}")
        raise
    finally:
        program.terminate()
        program.wait(timeout=30)


# The mark found may be a pixel of its pulsing dot, which without a GPU dims
# for a second at a time: only a mark gone for longer is the run's end.
MARK_GONE_S = 1.5


def wait_for_pixel(point, test, limit):
    return wait_until(lambda: test(pixel(*point)), limit, 0.05)


def white(rgb):
    return min(rgb) > 200


def find_running_mark(left, top, right, bottom):
    """The greenest pixel of the console's "Running" mark, right of its pulsing dot."""
    best, found = 0, None
    image = x11.XGetImage(display, root, left, top, right - left, bottom - top, 0xFFFFFFFF, 2)
    for py in range(bottom - top):
        for px in range(right - left):
            value = x11.XGetPixel(image, px, py)
            rgb = (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF
            if greenish(rgb) and rgb[1] >= best:
                best, found = rgb[1], (left + px, top + py)
    x11.XDestroyImage(image)
    return found


def measure(program, anchor):
    found = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Dovex$"],
                                   capture_output=True, text=True).stdout.split()
    # The id found first: a second search can miss the window while GTK maps it again.
    windows = []
    assert wait_until(lambda: windows.extend(found()) or windows, 60), "no window"
    geometry = dict(line.split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", windows[0]], capture_output=True, text=True).stdout.split())
    x, y, width, height = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    # The disclaimer's agreement box and accept button (as titlebar_smoke.sh finds them).
    box = (x + width // 2 - 233, y + height * 925 // 1000 - 88)
    assert wait_for_pixel(box, white, 120), "the disclaimer never showed"
    time.sleep(1)
    click(*box)
    click(x + width // 2, y + height * 925 // 1000 - 35)
    assert wait_for_pixel(box, lambda rgb: not white(rgb), 30), "the disclaimer stayed"
    time.sleep(2)
    # The list and grid buttons of the library: a click on one takes the
    # highlight from the other, whose pixel (not under the pointer) is watched.
    buttons = {"grid": ((x + 599, y + 69), (x + 556, y + 61)), "list": ((x + 568, y + 69), (x + 590, y + 61))}

    def probe(view):
        target, watched = buttons[view]
        before = pixel(*watched)
        start = time.monotonic()
        press(*target)
        while pixel(*watched) == before:
            if time.monotonic() - start > 30:
                return None
            time.sleep(0.001)
        return time.monotonic() - start

    idle = [probe(view) for view in ("grid", "list") * 3]
    assert None not in idle, f"the view buttons did not answer: {idle}"
    time.sleep(1)
    web = web_process_pid(program.pid)
    base_rss = process_rss_kib(web)

    click(x + 266, y + 192)  # the script's run button in the list
    started = time.monotonic()
    mark = None
    while mark is None and time.monotonic() - started < 30:
        # The console's header, below the run tabs.
        mark = find_running_mark(x + width - 200, y + 630, x + width - 40, y + 655)
    if not mark:
        subprocess.run(["import", "-window", "root", str(scratch / "no-mark.png")])
        raise SystemExit(f"the console never showed the run as running (screen: {scratch / 'no-mark.png'})")
    print(f"running mark at {mark}, {time.monotonic() - started:.1f} s after the click")
    core_end = page_end = None
    peak_rss = base_rss
    clicks = []
    next_probe = time.monotonic() + options.click_every
    view = "list"
    gone_since = None
    while page_end is None:
        now = time.monotonic()
        if now - started > 900:
            raise SystemExit("the run did not end within 15 minutes")
        if core_end is None and run_status() not in (None, "running"):
            core_end = now - started
        if greenish(pixel(*mark)):
            gone_since = None
        elif gone_since is None:
            gone_since = now
        elif now - gone_since > MARK_GONE_S:
            page_end = gone_since - started
        peak_rss = max(peak_rss, process_rss_kib(web))
        if now >= next_probe:
            view = "grid" if view == "list" else "list"
            pressed = now - started
            answered = probe(view)
            if answered is not None:
                clicks.append((pressed, answered))
            next_probe = time.monotonic() + options.click_every
        time.sleep(0.005)
    if core_end is None:
        core_end = page_end
    printing = [answered for pressed, answered in clicks if pressed < core_end]
    clicks = [answered for pressed, answered in clicks if pressed < page_end]
    time.sleep(2)
    peak_rss = max(peak_rss, process_rss_kib(web))
    # The idle window again, after the run, under the load of that moment.
    after = [probe(view) for view in ("grid", "list") * 3]
    idle += [answered for answered in after if answered is not None]
    return report(anchor, idle, clicks, printing, core_end, page_end, base_rss, peak_rss)


def report(anchor, idle, clicks, printing, core_end, page_end, base_rss, peak_rss):
    ms = lambda s: f"{s * 1000:,.0f} ms"
    print(f"click answered, idle window (before and after the run): median {ms(statistics.median(idle))}, "
          f"max {ms(max(idle))}")
    if clicks:
        print(f"click answered during the run ({len(clicks)} clicks): median {ms(statistics.median(clicks))}, "
              f"max {ms(max(clicks))}; added by the run: {ms(statistics.median(clicks) - statistics.median(idle))}")
    if printing:
        print(f"  of which while the script printed ({len(printing)} clicks): "
              f"median {ms(statistics.median(printing))}, max {ms(max(printing))}")
    print(f"core's end in the desktop: {ms(core_end)} ({core_end / anchor:.2f}x the core's own end)")
    print(f"end shown in the page: {ms(page_end)} ({page_end / anchor:.2f}x the core's own end)")
    print(f"web process: {base_rss // 1024} MiB before the run, peak {peak_rss // 1024} MiB, "
          f"growth {(peak_rss - base_rss) // 1024} MiB")
    return {"idle": idle, "clicks": clicks, "printing": printing, "end_ratio": page_end / anchor}


def summary(results):
    """Per build: every click of its rounds together, and the middle round's end."""
    print("\nall rounds:")
    for build, rounds in results.items():
        idle = [t for r in rounds for t in r["idle"]]
        ends = sorted(r["end_ratio"] for r in rounds)

        def spread(key):
            clicks = sorted(t for r in rounds for t in r[key])
            if not clicks:
                return "no clicks"
            return (f"median {statistics.median(clicks) * 1000:,.0f} ms, 90th percentile "
                    f"{clicks[int(len(clicks) * 0.9)] * 1000:,.0f} ms ({len(clicks)} clicks)")

        print(f"{build}: click idle median {statistics.median(idle) * 1000:,.0f} ms; during the run "
              f"{spread('clicks')}, of them while the script printed {spread('printing')}; "
              f"end shown {statistics.median(ends):.2f}x (median; {ends[0]:.2f}x-{ends[-1]:.2f}x)")


if __name__ == "__main__":
    main()
