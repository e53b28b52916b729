"""What the desktop benches read from outside the program: a condition waited
for, and the resident memory of a program's web process."""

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
