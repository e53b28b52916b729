"""What a second start of the desktop program costs when one already runs,
beside what its pieces cost alone.

A first program is started on fresh home, data, configuration and runtime
folders and left running. Then, round after round:
  - connect: a connection to its instance socket, made and closed;
  - hand-over on the wire: connect, the framed hand-over of a start without
    arguments, and the wait for the instance's acknowledgement (what a second
    start does once it runs);
  - /bin/true: starting and waiting for a program that does nothing (the
    floor of any start on this machine);
  - empty, desktop libraries: a program that does nothing but is linked with
    the libraries of the desktop program (WebKit, GTK, the indicator, ...), so
    that the system loads them all before its empty main runs (the floor of
    any start of the desktop program; built into <build>/bench-handover/);
  - second start: the desktop program started again, from the start of the
    process to its end with exit code 0 (it handed over).
The measures alternate within each round, so all meet the same load. The rounds
run three times: on the machine as it is, beside busy loops (one per core by
default), and beside a process that keeps 1,000 silent connections open to the
instance socket, opening a new one for each the instance drops.

Run from the checkout, after a build, under Xvfb:
    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/handover_bench.py build 30
Options: --busy N (busy loops of the loaded pass, default 8), --flood-rounds N
(rounds beside the silent connections, default 5: a build that runs a second
program there takes 20 s a round to be told so), --compare
PROGRAM (a further dovex binary, e.g. an older build, started as a second
start beside this build's), --first PROGRAM (a further dovex binary as the
first program, instead of this build's).
"""

import argparse
import json
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ACKNOWLEDGEMENT = b"\x06"

# Keeps up to N connections to the socket open without a word, and opens a new
# one for each the instance closes, until it is killed.
SILENT_FLOOD = """
import select, socket, sys
path, most = sys.argv[1], int(sys.argv[2])
held, poller = {}, select.poll()
while True:
    while len(held) < most:
        client = socket.socket(socket.AF_UNIX)
        client.setblocking(False)
        try:
            client.connect(path)
        except BlockingIOError:
            client.close()
            break
        held[client.fileno()] = client
        poller.register(client, select.POLLIN)
    for fd, _ in poller.poll(5):
        poller.unregister(fd)
        held.pop(fd).close()
"""


def scratch_env(folder: Path) -> dict[str, str]:
    env = dict(os.environ)
    for name in ("home", "data", "config", "runtime"):
        (folder / name).mkdir(parents=True, exist_ok=True)
    (folder / "runtime").chmod(0o700)
    env.update(HOME=str(folder / "home"), XDG_DATA_HOME=str(folder / "data"),
               XDG_CONFIG_HOME=str(folder / "config"), XDG_RUNTIME_DIR=str(folder / "runtime"))
    return env


def build_empty_program(out: Path) -> Path:
    out.mkdir(parents=True, exist_ok=True)
    source, program = out / "empty.c", out / "empty_with_desktop_libraries"
    source.write_text("int main(void) { return 0; }\n")
    libraries = subprocess.run(
        ["pkg-config", "--libs", "webkit2gtk-4.1", "gtk+-3.0", "ayatana-appindicator3-0.1",
         "libnotify", "libcurl", "sqlite3", "libcrypto", "fmt"],
        check=True, capture_output=True, text=True).stdout.split()
    # Linked even though nothing is used, as the desktop program needs them.
    subprocess.run(["cc", "-O2", "-o", program, source, "-Wl,--no-as-needed", *libraries,
                    "-lstdc++"], check=True)
    return program


def wait_for(condition, seconds: float, what: str) -> None:
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"{what} did not happen within {seconds} s")
        time.sleep(0.05)


def ms_since(start: float) -> float:
    return (time.perf_counter() - start) * 1000


def connect_only(path: str) -> float:
    start = time.perf_counter()
    with socket.socket(socket.AF_UNIX) as client:
        client.connect(path)
    return ms_since(start)


def hand_over_on_the_wire(path: str) -> float:
    body = json.dumps({"args": ["dovex"], "cwd": "/"}).encode()
    start = time.perf_counter()
    with socket.socket(socket.AF_UNIX) as client:
        client.connect(path)
        client.sendall(struct.pack(">I", len(body)) + body)
        if client.recv(1) != ACKNOWLEDGEMENT:
            sys.exit("the instance did not acknowledge the hand-over")
    return ms_since(start)


# A second start still running after this long runs as a second program, or
# shows the dialog of a start that could not hand over (said on its stderr).
SECOND_PROGRAM_AFTER = 20


def start_and_wait(command: list[str], env: dict[str, str]) -> float | str:
    """Milliseconds to the end with 0, or what happened instead."""
    start = time.perf_counter()
    try:
        done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=SECOND_PROGRAM_AFTER)
    except subprocess.TimeoutExpired as still_running:
        if b"Failed to hand over" in (still_running.stderr or b""):
            return "refused with a dialog"
        return "ran as a second program"
    elapsed = ms_since(start)
    return elapsed if done.returncode == 0 else f"ended with {done.returncode}"


def measure(rounds: int, measures: dict) -> dict[str, list[float]]:
    results = {name: [] for name in measures}
    for _ in range(rounds):
        for name, run in measures.items():
            results[name].append(run())
    return results


def report(title: str, results: dict[str, list]) -> None:
    print(f"\n{title}")
    print(f"{'':28} {'median':>9} {'p90':>9} {'max':>9}")
    for name, outcomes in results.items():
        ordered = sorted(each for each in outcomes if isinstance(each, float))
        others = [each for each in outcomes if not isinstance(each, float)]
        line = f"{name:28}"
        if ordered:
            p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
            line += f" {statistics.median(ordered):8.1f}ms {p90:8.1f}ms {ordered[-1]:8.1f}ms"
        for outcome in sorted(set(others)):
            line += f"  ({others.count(outcome)} of {len(outcomes)} {outcome})"
        print(line)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("rounds", nargs="?", type=int, default=30)
    parser.add_argument("--busy", type=int, default=8)
    parser.add_argument("--flood-rounds", type=int, default=5)
    parser.add_argument("--compare")
    parser.add_argument("--first")
    options = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("run under xvfb-run (see the top of this file)")
    program = str(Path(options.build).resolve() / "dovex")
    empty = str(build_empty_program(Path(options.build).resolve() / "bench-handover"))

    with tempfile.TemporaryDirectory(prefix="handover-bench-") as scratch:
        env = scratch_env(Path(scratch))
        socket_path = os.path.join(env["XDG_RUNTIME_DIR"], "dovex", "instance.sock")
        database = Path(env["XDG_DATA_HOME"]) / "com.dovex.app" / "dovex.db"
        first_program = str(Path(options.first).resolve()) if options.first else program
        first = subprocess.Popen([first_program], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        busy: list[subprocess.Popen] = []
        try:
            wait_for(lambda: os.path.exists(socket_path) and database.exists(), 60,
                     "the first program's start")
            measures = {
                "connect": lambda: connect_only(socket_path),
                "hand-over on the wire": lambda: hand_over_on_the_wire(socket_path),
                "/bin/true": lambda: start_and_wait(["/bin/true"], env),
                "empty, desktop libraries": lambda: start_and_wait([empty], env),
                "second start": lambda: start_and_wait([program], env),
            }
            if options.compare:
                compared = str(Path(options.compare).resolve())
                measures[f"second start ({options.compare})"] = (
                    lambda: start_and_wait([compared], env))
            measure(2, measures)  # warms the page cache, uncounted
            report("quiet", measure(options.rounds, measures))
            busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                    for _ in range(options.busy)]
            report(f"beside {options.busy} busy loops", measure(options.rounds, measures))
            for loop in busy:
                loop.kill()
                loop.wait()
            busy = [subprocess.Popen([sys.executable, "-c", SILENT_FLOOD, socket_path, "1000"])]
            time.sleep(1)  # lets the flood fill up
            report("beside 1,000 silent connections", measure(options.flood_rounds, measures))
        finally:
            for loop in busy:
                loop.kill()
                loop.wait()
            first.terminate()
            first.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
