#!/usr/bin/env python3
"""Many runs ending at once: N scripts that do nothing, started together
through dovex-headless, against the anchor, the same number of bare
interpreters started together. Each round times the whole (from the first
request to the last end) and each `execute_script`'s answer; with "--opens"
one more round counts the host's opens of /proc/<pid>/stat (under strace,
which slows it, so that round is not timed). Builds given together are
measured in alternating rounds (an older build folder as the "before").

    python3 bench/run_end_bench.py build [other-build ...] [--runs=50]
        [--rounds=5] [--opens] [--quiet-only]
"""

import os
import re
import signal
import subprocess
import sys
import time

from headless_driver import Headless, load_average, median, phases


def option(name, default):
    for arg in sys.argv[1:]:
        if arg.startswith(f"--{name}="):
            return int(arg.split("=", 1)[1])
    return default


def interpreter(build):
    return os.path.join(os.path.abspath(build), "resources", "python", "bin", "python3")


class Host:
    def __init__(self, build, runs):
        self.build = build
        self.headless = Headless(build)
        self.scripts = [self.headless.create_script(f"empty {i}", "pass\n") for i in range(runs)]

    def round(self):
        """Seconds for the whole, and the slowest answer to `execute_script`."""
        host = self.headless
        start = time.perf_counter()
        sent = {}
        for script_id in self.scripts:
            sent[host.send("execute_script", {"scriptId": script_id, "inputs": {}})] = \
                time.perf_counter()
        answers, ends = [], 0
        while ends < len(self.scripts) or sent:
            block = host.read_lines()
            now = time.perf_counter()
            for line in block.splitlines():
                if line.startswith(b'{"event":"execution-done"'):
                    ends += 1
                elif line.startswith(b'{"id":'):
                    request_id = int(re.match(rb'\{"id":(\d+)', line).group(1))
                    if b'"ok":false' in line:
                        raise RuntimeError(line.decode())
                    answers.append(now - sent.pop(request_id))
        return time.perf_counter() - start, max(answers)

    def count_opens(self):
        """The opens of /proc/<pid>/stat during one round."""
        log = os.path.join(self.headless.home, "strace.log")
        tracer = subprocess.Popen(
            ["strace", "-f", "-qq", "-e", "trace=openat", "-o", log,
             "-p", str(self.headless.proc.pid)], stderr=subprocess.DEVNULL)
        time.sleep(1)  # strace attaches to every thread before the round
        self.round()
        tracer.send_signal(signal.SIGINT)
        tracer.wait()
        with open(log, errors="replace") as lines:
            return sum(1 for line in lines if '/stat"' in line and "openat" in line)

    def close(self):
        self.headless.close()


def anchor(build, runs):
    """Seconds for `runs` bare interpreters started together, to their ends."""
    start = time.perf_counter()
    children = [subprocess.Popen([interpreter(build), "-c", "pass"]) for _ in range(runs)]
    for child in children:
        child.wait()
    return time.perf_counter() - start


def main():
    builds = [arg for arg in sys.argv[1:] if not arg.startswith("--")] or ["build"]
    runs = option("runs", 50)
    rounds = option("rounds", 5)
    for phase, context in phases(sys.argv):
        with context:
            hosts = [Host(build, runs) for build in builds]
            try:
                for host in hosts:
                    host.round()  # warms the page cache and the database
                totals = {build: [] for build in builds}
                slowest = {build: [] for build in builds}
                anchors = []
                for _ in range(rounds):
                    for host in hosts:
                        total, answer = host.round()
                        totals[host.build].append(total)
                        slowest[host.build].append(answer)
                    anchors.append(anchor(builds[0], runs))
                bare = median(anchors)
                print(f"{phase} (load {load_average():.1f}): {runs} runs at once, "
                      f"{rounds} rounds; bare interpreters {bare * 1000:.0f} ms")
                for host in hosts:
                    total = median(totals[host.build])
                    print(f"  {host.build}: whole {total * 1000:.0f} ms ({total / bare:.2f}x), "
                          f"slowest answer {median(slowest[host.build]) * 1000:.0f} ms "
                          f"(max {max(slowest[host.build]) * 1000:.0f} ms)")
                if "--opens" in sys.argv:
                    for host in hosts:
                        print(f"  {host.build}: /proc/<pid>/stat opens in one round: "
                              f"{host.count_opens()}")
            finally:
                for host in hosts:
                    host.close()


if __name__ == "__main__":
    main()
