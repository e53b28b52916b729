#!/usr/bin/env python3
"""Lines per second from a script's output to dovex-headless's standard output,
beside the anchor: the same script, with the same interpreter and environment,
piped to `wc -l`. Rounds of both alternate. Two scripts: one `print` per line
(the interpreter's own pace sets the rate), and lines written 1,000 at a time
(the reading and writing of lines sets it).

    python3 bench/headless_output_bench.py build [lines] [rounds] [--before=PROGRAM] [--quiet-only]

Measured twice in one run: on the machine as it is, then beside 8 busy loops.
"""

import os
import subprocess
import sys
import tempfile
import time

from headless_driver import SCRIPT_ENV, Headless, load_average, median, phases


SCRIPTS = {
    "print per line": "for i in range({lines}):\n    print('line %d of the output' % i)\n",
    "1,000 lines per write": (
        "import sys\n"
        "for start in range(0, {lines}, 1000):\n"
        "    sys.stdout.write(''.join('line %d of the output\\n' % i\n"
        "                             for i in range(start, min(start + 1000, {lines}))))\n"),
}


def anchor_seconds(python, script_path):
    env = dict(SCRIPT_ENV, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
    start = time.perf_counter()
    out = subprocess.run(f"'{python}' '{script_path}' | wc -l", shell=True, env=env,
                         capture_output=True, check=True).stdout
    return time.perf_counter() - start, int(out)


def measure(build, hosts, name, code, lines, rounds):
    """Median seconds of the anchor and of each host, rounds interleaved; the
    resident memory of each host after each of its runs."""
    python = os.path.abspath(os.path.join(build, "resources", "python", "bin", "python3"))
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
        script.write(code)
    try:
        script_ids = {label: host.create_script(name, code) for label, host in hosts.items()}
        anchors = []
        runs = {label: [] for label in hosts}
        memory = {label: [] for label in hosts}
        between = {label: [] for label in hosts}
        for _ in range(rounds):
            seconds, counted = anchor_seconds(python, script.name)
            if counted != lines:
                raise RuntimeError(f"wc -l counted {counted} lines")
            anchors.append(seconds)
            for label, host in hosts.items():
                # Read after the anchor's run: the host has had time to tidy up.
                between[label].append(host.memory_kib("VmRSS") // 1024)
                seconds, _, seen = host.run(script_ids[label], {})
                if seen != lines:
                    raise RuntimeError(f"{label}: {seen} of {lines} lines arrived as events")
                runs[label].append(seconds)
                memory[label].append(host.memory_kib("VmRSS") // 1024)
    finally:
        os.unlink(script.name)
    anchor = median(anchors)
    print(f"  {name}: {lines} lines, median of {rounds} rounds")
    print(f"    anchor (python | wc -l): {anchor * 1000:.0f} ms, {lines / anchor:,.0f} lines/s")
    for label in hosts:
        run = median(runs[label])
        print(f"    {label}: {run * 1000:.0f} ms, {lines / run:,.0f} lines/s, "
              f"anchor time / run time {anchor / run:.2f}, "
              f"resident MiB at each run's end {memory[label]}, "
              f"before each run {between[label]}")


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    build = args[0] if args else "build"
    lines = int(args[1]) if len(args) > 1 else 1_000_000
    rounds = int(args[2]) if len(args) > 2 else 3
    # "--before=PROGRAM": another build of the host in the same folder, measured alongside.
    programs = {"dovex-headless": "dovex-headless"}
    for arg in sys.argv[1:]:
        if arg.startswith("--before="):
            programs["before"] = arg.split("=", 1)[1]
    hosts = {label: Headless(build, program) for label, program in programs.items()}
    try:
        for phase, load in phases(sys.argv):
            with load:
                print(f"{phase} (load average {load_average():.1f} at the start)")
                for name, code in SCRIPTS.items():
                    measure(build, hosts, name, code.format(lines=lines), lines, rounds)
                print(f"  load average {load_average():.1f} at the end")
        for label, host in hosts.items():
            print(f"{label} peak resident memory: {host.peak_memory_kib() / 1024:.0f} MiB")
    finally:
        for host in hosts.values():
            host.close()


if __name__ == "__main__":
    main()
