#!/usr/bin/env python3
"""The first run of a script that holds a long history (500,000 logs by
default) through dovex-headless: how long `execute_script` takes to answer,
and how long `list_scripts`, sent one after another from the request on until
the history is down to the kept logs, waits for its answer. Beside it, the
anchor measured in the same run: the same two figures for a script that holds
no more logs than are kept (so there is nothing to trim).

    python3 bench/history_trim_bench.py build [logs] [--before=PROGRAM] [--quiet-only]

Measured twice in one run: on the machine as it is, then beside 8 busy loops.
"""

import json
import os
import sqlite3
import sys
import time

from headless_driver import Headless, load_average, median, phases

KEPT = 50


class Probe:
    """Drives one host: requests by id, the events seen meanwhile."""

    def __init__(self, host):
        self.host = host
        self.answers = {}
        self.events = []

    def pump(self):
        for line in self.host.read_lines().splitlines():
            value = json.loads(line)
            if "event" in value:
                self.events.append(value["event"])
            else:
                self.answers[value["id"]] = (time.perf_counter(), value)

    def wait(self, request_id):
        while request_id not in self.answers:
            self.pump()
        return self.answers[request_id]


def database(host):
    return os.path.join(host.home, "data", "com.dovex.app", "dovex.db")


def fill_history(host, script_id, logs):
    db = sqlite3.connect(database(host), timeout=30)
    with db:
        db.executemany(
            "INSERT INTO execution_logs (id, script_id, started_at, finished_at, status, "
            "input_json, stdout, stderr) VALUES (?, ?, ?, ?, 'success', '{}', ?, '')",
            ((f"{script_id}-old-{i}", script_id, f"2020-01-01T00:00:00.{i:09d}+00:00",
              f"2020-01-01T00:00:01.{i:09d}+00:00", f"line {i} of an old run\n" * 4)
             for i in range(logs)))
    db.close()


def log_count(host, script_id):
    db = sqlite3.connect(database(host), timeout=30)
    try:
        return db.execute("SELECT COUNT(*) FROM execution_logs WHERE script_id = ?",
                          (script_id,)).fetchone()[0]
    finally:
        db.close()


def first_run(host, script_id):
    """Seconds to the run's answer, and every wait of list_scripts until the
    history is trimmed and the run has ended."""
    probe = Probe(host)
    started = time.perf_counter()
    run_id = host.send("execute_script", {"scriptId": script_id, "inputs": {}})
    waits = []
    while True:
        sent = time.perf_counter()
        answered, _ = probe.wait(host.send("list_scripts", {}))
        waits.append(answered - sent)
        if (run_id in probe.answers and "execution-done" in probe.events
                and log_count(host, script_id) <= KEPT):
            break
    answered, answer = probe.answers[run_id]
    if not answer["ok"]:
        raise RuntimeError(answer["error"])
    return answered - started, waits, time.perf_counter() - started


def measure(build, program, logs):
    host = Headless(build, program)
    try:
        long_id = host.create_script("long history", "print('hi')\n")
        short_id = host.create_script("short history", "print('hi')\n")
        fill_history(host, long_id, logs)
        fill_history(host, short_id, KEPT - 1)
        anchor_answer, anchor_waits, _ = first_run(host, short_id)
        answer, waits, trimmed = first_run(host, long_id)
        print(f"  {program}:")
        print(f"    anchor ({KEPT - 1} logs): execute_script answered in "
              f"{anchor_answer * 1000:.0f} ms; list_scripts waited median "
              f"{median(anchor_waits) * 1000:.1f} ms, at most {max(anchor_waits) * 1000:.1f} ms")
        print(f"    {logs:,} logs: execute_script answered in {answer * 1000:.0f} ms; "
              f"list_scripts ({len(waits)} calls until trimmed, {trimmed:.1f} s) waited median "
              f"{median(waits) * 1000:.1f} ms, at most {max(waits) * 1000:.1f} ms; "
              f"{sum(wait > 0.1 for wait in waits)} waits over 100 ms, longest five "
              f"{[round(wait * 1000) for wait in sorted(waits)[-5:]]} ms")
    finally:
        host.close()


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    build = args[0] if args else "build"
    logs = int(args[1]) if len(args) > 1 else 500_000
    programs = ["dovex-headless"]
    programs += [arg.split("=", 1)[1] for arg in sys.argv[1:] if arg.startswith("--before=")]
    for phase, load in phases(sys.argv):
        with load:
            print(f"{phase} (load average {load_average():.1f} at the start)")
            for program in programs:
                measure(build, program, logs)
            print(f"  load average {load_average():.1f} at the end")


if __name__ == "__main__":
    main()
