#!/usr/bin/env python3
"""What a start does about the runs a killed program left. Two figures, each
quiet and beside 8 busy loops, with a fresh dovex-headless:

- many: N leftover runs (their records, their run folders with a file each,
  their logs "running") under the usual limit of 1,024 descriptors. Figures:
  the answer to a run started at once ("execution-done"), and the time until
  every leftover's files are kept (the temporary folder empty).
- quit: one leftover whose run folder, on a tmpfs, holds a large file that
  goes to Documents on another disk. The program is ended (its input closed)
  once the copy has begun; the figure is the time from that to its exit.
  Mounting the tmpfs needs root.

    python3 bench/leftover_runs_bench.py build [--runs=1500] [--megabytes=1200] [--quiet-only]
"""

import json
import os
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid

from headless_driver import load_average, phases


def option(name, default):
    for arg in sys.argv[1:]:
        if arg.startswith(f"--{name}="):
            return int(arg.split("=", 1)[1])
    return default


class Program:
    """dovex-headless on a data folder of the bench's, with its own TMPDIR."""

    def __init__(self, build, home, descriptors=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_DATA_HOME": os.path.join(home, "data"),
               "TMPDIR": os.path.join(home, "tmp")}

        def limit():
            if descriptors:
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        self.proc = subprocess.Popen([os.path.join(os.path.abspath(build), "dovex-headless")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     cwd=home, preexec_fn=limit)
        self.next_id = 1

    def send(self, cmd, args):
        request_id = self.next_id
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": request_id, "cmd": cmd, "args": args}) +
                               "\n").encode())
        self.proc.stdin.flush()
        return request_id

    def wait_for(self, matches):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("dovex-headless ended")
            message = json.loads(line)
            if matches(message):
                return message

    def call(self, cmd, args):
        request_id = self.send(cmd, args)
        return self.wait_for(lambda m: m.get("id") == request_id)["value"]

    def close(self):
        self.proc.stdin.close()
        while self.proc.stdout.read(1 << 20):
            pass
        return self.proc.wait()


def new_home():
    home = tempfile.mkdtemp(prefix="dovex-bench-")
    os.makedirs(os.path.join(home, "tmp"))
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOCUMENTS_DIR="{home}/Documents"\n')
    return home


def leave_runs(home, script_id, count, content):
    """Records, run folders and "running" logs as a killed program leaves them."""
    data = os.path.join(home, "data", "com.dovex.app")
    database = sqlite3.connect(os.path.join(data, "dovex.db"))
    started = 1797312605
    ids = []
    for i in range(count):
        run_id = str(uuid.uuid4())
        ids.append(run_id)
        # A run folder's name is a UUID of its own, never the run's.
        folder = os.path.join(home, "tmp", "dovex-" + str(uuid.uuid4()))
        os.makedirs(os.path.join(folder, ".dovex"), mode=0o700)
        for name in ("script.py", "inputs.json"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("{}")
        own = []
        for name in sorted(os.listdir(folder)):
            status = os.lstat(os.path.join(folder, name))
            own.append({"name": name, "inode": status.st_ino,
                        "folder": os.path.isdir(os.path.join(folder, name))})
        content(folder)
        status = os.stat(folder)
        record = os.path.join(data, "runs", run_id)
        os.makedirs(record, mode=0o700)
        with open(os.path.join(record, "run.json"), "w") as f:
            json.dump({"executionId": run_id, "scriptId": script_id, "scriptName": "Saver",
                       "started": started + 60 * i, "folder": folder,
                       "folderId": {"device": status.st_dev, "inode": status.st_ino},
                       "own": own}, f)
        database.execute("INSERT INTO execution_logs (id, script_id, started_at, status) "
                         "VALUES (?, ?, '2026-12-15T05:30:05Z', 'running')", (run_id, script_id))
    database.commit()
    database.close()
    return ids


def prepared_home(build):
    home = new_home()
    program = Program(build, home)
    saver = program.call("create_script", {"req": {"name": "Saver", "description": "",
                                                   "code": "print('saved')\n"}})["id"]
    quick = program.call("create_script", {"req": {"name": "Quick", "description": "",
                                                   "code": "print('quick')\n"}})["id"]
    program.close()
    return home, saver, quick


def many(build, runs):
    home, saver, quick = prepared_home(build)
    try:
        def report(folder):
            with open(os.path.join(folder, "report.txt"), "w") as f:
                f.write("saved")
        leave_runs(home, saver, runs, report)
        start = time.perf_counter()
        program = Program(build, home, descriptors=1024)
        program.send("execute_script", {"scriptId": quick, "inputs": {}})
        done = program.wait_for(lambda m: m.get("event") == "execution-done")
        answered = time.perf_counter() - start
        temporary = os.path.join(home, "tmp")
        while os.listdir(temporary):
            time.sleep(0.05)
        kept = time.perf_counter() - start
        program.close()
        return done["payload"]["status"], answered, kept
    finally:
        shutil.rmtree(home, ignore_errors=True)


def quit_while_copying(build, megabytes):
    home, saver, _ = prepared_home(build)
    temporary = os.path.join(home, "tmp")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={megabytes + 64}m", "tmpfs",
                              temporary]).returncode == 0
    if not mounted:
        shutil.rmtree(home, ignore_errors=True)
        return None
    try:
        def large(folder):
            block = b"\0" * (1 << 20)
            with open(os.path.join(folder, "large.bin"), "wb") as f:
                for _ in range(megabytes):
                    f.write(block)
        leave_runs(home, saver, 1, large)
        kept = os.path.join(home, "Documents", "Dovex")
        program = Program(build, home)

        def copying():
            for name in os.listdir(kept) if os.path.isdir(kept) else []:
                part = os.path.join(kept, name, "large.bin")
                if name.startswith(".") and os.path.exists(part) and os.path.getsize(part) > 0:
                    return True
            return False
        while not copying():
            time.sleep(0.01)
        start = time.perf_counter()
        program.close()
        return time.perf_counter() - start
    finally:
        subprocess.run(["umount", "-l", temporary])
        shutil.rmtree(home, ignore_errors=True)


def main():
    builds = [arg for arg in sys.argv[1:] if not arg.startswith("--")] or ["build"]
    runs = option("runs", 1500)
    megabytes = option("megabytes", 1200)
    for phase, context in phases(sys.argv):
        with context:
            for build in builds:
                status, answered, kept = many(build, runs)
                print(f"{build} {phase} (load {load_average():.0f}): {runs} leftovers: the run "
                      f"started at once {status} in {answered:.2f} s; all kept in {kept:.1f} s")
                ended = quit_while_copying(build, megabytes)
                shown = "no tmpfs (needs root)" if ended is None else f"{ended:.2f} s"
                print(f"{build} {phase} (load {load_average():.0f}): ended {megabytes} MB into "
                      f"a copy: exit after {shown}")


if __name__ == "__main__":
    main()
