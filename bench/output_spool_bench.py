#!/usr/bin/env python3
"""What keeping a run's output on the disk as it prints costs the program: the CPU
time of dovex-headless (its own threads, not the script's) while a script prints
a flood, beside the same program whose spool cannot be opened, so its writes go
nowhere (output_spool/no_spool.c, loaded with LD_PRELOAD). Also the bytes the
program wrote to files per byte printed (/proc/<pid>/io "write_bytes") and its
peak resident memory. Rounds of the sides alternate, one host per side.

    python3 bench/output_spool_bench.py build [megabytes] [rounds] [--before=PROGRAM] [--quiet-only]

`--before=PROGRAM`: another build of dovex-headless (a path: it finds its own
Python beside it), measured alongside with and without its spool. Measured twice
in one run: on the machine as it is, then beside 8 busy loops.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

from headless_driver import Headless, load_average, median, phases

HERE = Path(__file__).resolve().parent
LINE_BYTES = 100

# One print per line of 100 bytes (the feed included), as a chatty script prints.
SCRIPT = (
    "pad = 'x' * 88\n"
    "for i in range({lines}):\n"
    "    print(f'{{i:010d}} {{pad}}')\n")


def own_cpu_seconds(pid):
    """User and system time of the process's own threads (its children's left out)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def written_bytes(pid):
    for line in Path(f"/proc/{pid}/io").read_text().splitlines():
        if line.startswith("write_bytes:"):
            return int(line.split()[1])
    return 0


def build_shim(out):
    shim = out / "no_spool.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, HERE / "output_spool" / "no_spool.c",
                    "-ldl"], check=True)
    return shim


def measure(hosts, lines, rounds):
    code = SCRIPT.format(lines=lines)
    printed = lines * LINE_BYTES
    ids = {label: host.create_script("flood", code) for label, host in hosts.items()}
    cpu = {label: [] for label in hosts}
    wall = {label: [] for label in hosts}
    written = {label: [] for label in hosts}
    for _ in range(rounds):
        for label, host in hosts.items():
            pid = host.proc.pid
            cpu_before, bytes_before = own_cpu_seconds(pid), written_bytes(pid)
            seconds, _, seen = host.run(ids[label], {})
            if seen != lines:
                raise RuntimeError(f"{label}: {seen} of {lines} lines arrived as events")
            cpu[label].append(own_cpu_seconds(pid) - cpu_before)
            wall[label].append(seconds)
            written[label].append((written_bytes(pid) - bytes_before) / printed)
    print(f"  {printed / 1e6:.0f} MB in {lines:,} lines of {LINE_BYTES} bytes, median of {rounds} rounds")
    for label in hosts:
        anchor = label.replace("spool on", "spool nowhere")
        ratio = median(cpu[label]) / median(cpu[anchor]) if anchor in cpu else None
        print(f"    {label}: CPU {median(cpu[label]):.2f} s {sorted(round(c, 2) for c in cpu[label])}"
              + (f", {ratio:.2f}x its spool nowhere" if ratio and anchor != label else "")
              + f"; wall {median(wall[label]):.2f} s; "
              f"bytes written per byte printed {median(written[label]):.2f}")


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    build = args[0] if args else "build"
    megabytes = int(args[1]) if len(args) > 1 else 200
    rounds = int(args[2]) if len(args) > 2 else 3
    programs = {"this build": "dovex-headless"}
    for arg in sys.argv[1:]:
        if arg.startswith("--before="):
            programs["before"] = os.path.abspath(arg.split("=", 1)[1])
    with tempfile.TemporaryDirectory(prefix="dovex-spool-bench-") as out:
        shim = build_shim(Path(out))
        hosts = {}
        try:
            for label, program in programs.items():
                hosts[f"{label}, spool on"] = Headless(build, program)
                hosts[f"{label}, spool nowhere"] = Headless(build, program, {"LD_PRELOAD": str(shim)})
            for phase, load in phases(sys.argv):
                with load:
                    print(f"{phase} (load average {load_average():.1f} at the start)")
                    measure(hosts, megabytes * 1_000_000 // LINE_BYTES, rounds)
                    print(f"  load average {load_average():.1f} at the end")
            for label, host in hosts.items():
                print(f"{label}: peak resident memory {host.peak_memory_kib() / 1024:.1f} MiB")
        finally:
            for host in hosts.values():
                host.close()


if __name__ == "__main__":
    main()
