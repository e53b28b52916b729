#!/usr/bin/env python3
"""What a start does about the runs a killed program left. Figures, each
quiet and beside 8 busy loops, with a fresh dovex-headless:

- many: N leftover runs (their records, their run folders with a file each,
  their logs "running") under the usual limit of 1,024 descriptors. Figures:
  the answer to a run started at once ("execution-done"), and the time until
  every leftover's files are kept (the temporary folder empty).
- quit: one leftover whose run folder, on a tmpfs, holds a large file that
  goes to Documents on another disk. The program is ended (its input closed)
  once the copy has begun; the figure is the time from that to its exit.
  Mounting the tmpfs needs root.
- first: the first answer (list_scripts) of a start that finds N leftover
  runs (as in many, each with what it printed), against the first answer of
  the same library without them, rounds interleaved; and the time until
  every leftover's log is ended.
- waiting: N runs whose files wait in their run folders because Documents
  cannot take them ("Dovex" in Documents is a file), as a schedule every
  minute leaves them: the first answer against the same library without
  them, the processor time of the start until its work is done, what it
  writes on standard error, and the processor time of each later look of
  the living program (every 15 s).

    python3 bench/leftover_runs_bench.py build... [--runs=1500] [--megabytes=1200]
        [--rounds=5] [--looks=3] [--figures=many,quit,first,waiting] [--quiet-only]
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

from headless_driver import load_average, median, phases


def option(name, default):
    for arg in sys.argv[1:]:
        if arg.startswith(f"--{name}="):
            return int(arg.split("=", 1)[1])
    return default


def figures():
    for arg in sys.argv[1:]:
        if arg.startswith("--figures="):
            return arg.split("=", 1)[1].split(",")
    return ["many", "quit", "first", "waiting"]


class Program:
    """dovex-headless on a data folder of the bench's, with its own TMPDIR."""

    def __init__(self, build, home, descriptors=None, errors=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_DATA_HOME": os.path.join(home, "data"),
               "TMPDIR": os.path.join(home, "tmp")}

        def limit():
            if descriptors:
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        self.proc = subprocess.Popen([os.path.join(os.path.abspath(build), "dovex-headless")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     cwd=home, preexec_fn=limit, stderr=errors)
        self.next_id = 1

    def cpu_seconds(self):
        """The processor time the program has used so far (user and system)."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait_until_idle(self):
        """Until no thread of the program's works (its start's work done)."""
        while self.call("headless:working", {}) != 0:
            time.sleep(0.02)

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
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
    return home


def leave_runs(home, script_id, count, content, files_left=False, printed=False):
    """Records, run folders and "running" logs as a killed program leaves them;
    with `files_left`, as runs whose end is written and whose files wait in
    their run folders; with `printed`, each with what it printed."""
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
                       "own": own, **({"filesLeft": True} if files_left else {})}, f)
        if printed:
            for name, text in (("stdout", f"output of {run_id}\n" * 20),
                               ("stderr", f"warning of {run_id}\n")):
                with open(os.path.join(record, name), "w") as f:
                    f.write("dovex-output raw\n" + text)
        database.execute("INSERT INTO execution_logs (id, script_id, started_at, status) "
                         "VALUES (?, ?, '2026-12-15T05:30:05Z', ?)",
                         (run_id, script_id, "error" if files_left else "running"))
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


def first_answer(build, home, errors=None):
    """The program on `home`, and the seconds from its start to its first answer."""
    start = time.perf_counter()
    program = Program(build, home, descriptors=1024, errors=errors)
    program.call("list_scripts", {})
    return program, time.perf_counter() - start


def running_logs(home):
    database = sqlite3.connect(os.path.join(home, "data", "com.dovex.app", "dovex.db"))
    try:
        return database.execute(
            "SELECT count(*) FROM execution_logs WHERE status = 'running'").fetchone()[0]
    finally:
        database.close()


def prepared_copies(build, runs, rounds, files_left):
    """Copies of a library, one per round, each left with `runs` runs of its
    own (a record names its run folder by its inode, which a copy would
    change), and the same library without them."""
    home, saver, _ = prepared_home(build)
    if files_left:
        os.makedirs(os.path.join(home, "Documents"))
        with open(os.path.join(home, "Documents", "Dovex"), "w") as f:
            f.write("not a folder")

    def report(folder):
        with open(os.path.join(folder, "report.txt"), "w") as f:
            f.write("saved")
    copies = []
    for i in range(rounds):
        copy = home + f"-{i}"
        shutil.copytree(home, copy, symlinks=True)
        leave_runs(copy, saver, runs, report, files_left=files_left, printed=not files_left)
        copies.append(copy)
    empty = home + "-empty"
    shutil.copytree(home, empty, symlinks=True)
    shutil.rmtree(home)
    return copies, empty


def first(build, runs, rounds):
    """Medians of: the first answer beside the runs, without them, and the
    time until every run's log is ended."""
    copies, empty = prepared_copies(build, runs, rounds, files_left=False)
    left, alone, ended = [], [], []
    try:
        for copy in copies:
            program, seconds = first_answer(build, empty)
            program.close()
            alone.append(seconds)
            start = time.perf_counter()
            program, seconds = first_answer(build, copy)
            left.append(seconds)
            while running_logs(copy) > 0:
                time.sleep(0.01)
            ended.append(time.perf_counter() - start)
            program.close()
    finally:
        for home in copies + [empty]:
            shutil.rmtree(home, ignore_errors=True)
    return median(left), median(alone), median(ended)


def waiting(build, runs, rounds, looks):
    """Medians of: the first answer beside runs whose files wait, without
    them, the start's processor time until its work is done, the bytes and
    lines it wrote on standard error; and the processor time per later look."""
    copies, empty = prepared_copies(build, runs, rounds, files_left=True)
    left, alone, cpu, told, lines = [], [], [], [], []
    per_look = None
    try:
        for i, copy in enumerate(copies):
            program, seconds = first_answer(build, empty)
            program.close()
            alone.append(seconds)
            errors = os.path.join(copy, "stderr.txt")
            with open(errors, "wb") as sink:
                program, seconds = first_answer(build, copy, errors=sink)
            left.append(seconds)
            program.wait_until_idle()
            cpu.append(program.cpu_seconds())
            if i == 0 and looks > 0:
                before = program.cpu_seconds()
                time.sleep(15 * looks + 1)
                per_look = (program.cpu_seconds() - before) / looks
            program.close()
            with open(errors, "rb") as f:
                text = f.read()
            told.append(len(text))
            lines.append(text.count(b"\n"))
    finally:
        for home in copies + [empty]:
            shutil.rmtree(home, ignore_errors=True)
    return median(left), median(alone), median(cpu), median(told), median(lines), per_look


def main():
    builds = [arg for arg in sys.argv[1:] if not arg.startswith("--")] or ["build"]
    runs = option("runs", 1500)
    megabytes = option("megabytes", 1200)
    rounds = option("rounds", 5)
    looks = option("looks", 3)
    shown = figures()
    for phase, context in phases(sys.argv):
        with context:
            for build in builds:
                if "many" in shown:
                    status, answered, kept = many(build, runs)
                    print(f"{build} {phase} (load {load_average():.0f}): {runs} leftovers: the "
                          f"run started at once {status} in {answered:.2f} s; all kept in "
                          f"{kept:.1f} s")
                if "quit" in shown:
                    ended = quit_while_copying(build, megabytes)
                    text = "no tmpfs (needs root)" if ended is None else f"{ended:.2f} s"
                    print(f"{build} {phase} (load {load_average():.0f}): ended {megabytes} MB "
                          f"into a copy: exit after {text}")
                if "first" in shown:
                    left, alone, ended = first(build, runs, rounds)
                    print(f"{build} {phase} (load {load_average():.0f}): {runs} leftovers: first "
                          f"answer {left * 1000:.1f} ms against {alone * 1000:.1f} ms without "
                          f"them ({left / alone:.2f}x); every log ended after {ended:.2f} s "
                          f"(medians of {rounds})")
                if "waiting" in shown:
                    left, alone, cpu, told, lines, per_look = waiting(build, runs, rounds, looks)
                    look = "" if per_look is None else f"; {per_look * 1000:.1f} ms per later look"
                    print(f"{build} {phase} (load {load_average():.0f}): {runs} runs whose files "
                          f"wait: first answer {left * 1000:.1f} ms against {alone * 1000:.1f} ms "
                          f"without them ({left / alone:.2f}x); the start's processor time "
                          f"{cpu:.2f} s, {told} bytes in {lines} lines on standard error"
                          f"{look} (medians of {rounds})")


if __name__ == "__main__":
    main()
