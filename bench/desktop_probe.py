"""What the desktop benches read from outside the program: a condition waited
for, the resident memory of a program's web process, the window's place and
a pixel of the screen; and the headless host's answers to requests."""

import json
import subprocess
import time
from pathlib import Path


def wait_until(check, limit, step=0.2):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(step)
    return False


def web_process_rss_kib(parent):
    """VmRSS of the WebKit web process started by `parent`; 0 when there is none."""
    return web_process_memory_kib(parent, ("VmRSS",))[0]


def web_process_memory_kib(parent, names):
    """The named memory fields of /proc/PID/status (e.g. VmRSS, RssAnon, RssShmem) of the WebKit
    web process started by `parent`, in KiB; zeros when there is none."""
    pid = web_process_pid(parent)
    return process_memory_kib(pid, names) if pid else tuple(0 for _ in names)


def process_rss_kib(pid):
    """VmRSS of one process; 0 once it is gone."""
    return process_memory_kib(pid, ("VmRSS",))[0]


def process_memory_kib(pid, names):
    """The named memory fields of one process, in KiB; zeros once it is gone."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return tuple(0 for _ in names)
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    return tuple(int(fields.get(name, "0 kB").split()[0]) for name in names)


def web_process_pid(parent):
    """The pid of the WebKit web process started by `parent`; None when there is none."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        if fields.get("PPid", "").strip() == str(parent) and "WebKitWebProces" in fields.get("Name", ""):
            return int(entry.name)
    return None


def headless(build, requests):
    """The answers of `build`'s dovex-headless to `requests`, each of which must succeed."""
    out = subprocess.run([str(build / "dovex-headless")], input="".join(json.dumps(r) + "\n" for r in requests),
                         capture_output=True, text=True, check=True).stdout
    answers = [json.loads(line) for line in out.splitlines() if line.startswith('{"id"')]
    assert all(a["ok"] for a in answers), answers
    return answers


def window_geometry():
    """X, Y, width and height of the program's window, once it shows (at most 120 s)."""
    found = []
    search = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Dovex$"],
                                    capture_output=True, text=True).stdout.split()
    assert wait_until(lambda: found.extend(search()) or found, 120), "no window"
    geometry = dict(line.split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", found[0]], capture_output=True, text=True).stdout.split())
    return tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def pixel(x, y):
    """The red, green and blue of the screen's pixel at x, y."""
    out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True).stdout
    rgb = out.splitlines()[-1].split("(", 1)[1].split(")", 1)[0].split(",")
    return tuple(int(float(v)) for v in rgb[:3])


def accept_disclaimer():
    """Waits for the program's window and its disclaimer, ticks the agreement box and accepts
    (as titlebar_smoke.sh finds them); answers the window's X, Y, width and height."""
    x, y, width, height = window_geometry()
    white = lambda rgb: min(rgb) > 200
    box = (x + width // 2 - 233, y + height * 925 // 1000 - 88)
    assert wait_until(lambda: white(pixel(*box)), 120), "the disclaimer never showed"
    time.sleep(1)
    for where in (box, (x + width // 2, y + height * 925 // 1000 - 35)):
        subprocess.run(["xdotool", "mousemove", "--sync", str(where[0]), str(where[1]), "click", "1"], check=True)
    assert wait_until(lambda: not white(pixel(*box)), 30), "the disclaimer stayed"
    return x, y, width, height
