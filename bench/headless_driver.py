"""dovex-headless as the benchmarks drive it: a child with a fresh data folder,
spoken to in JSON lines, its output read in large blocks so that the reader
is never what limits the rate."""

import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import time

# The environment every run of a script gets, and its anchors too.
SCRIPT_ENV = {"PYTHONUNBUFFERED": "1", "PYTHONIOENCODING": "utf-8"}


def load_average():
    """The one-minute load average, to write beside a figure."""
    return os.getloadavg()[0]


@contextlib.contextmanager
def busy_loops(count):
    """`count` shell loops that keep a core each busy, ended on leaving."""
    loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]
    try:
        yield
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()


def phases(argv):
    """The phases a bench measures in one run: quiet, then beside 8 busy loops
    (the second left out with "--quiet-only")."""
    yield "quiet", contextlib.nullcontext()
    if "--quiet-only" not in argv:
        yield "8 busy loops", busy_loops(8)


class Headless:
    def __init__(self, build, program="dovex-headless", env=None):
        """`env`: variables beside the usual ones (a TMPDIR of the bench's)."""
        build = os.path.abspath(build)
        self.home = tempfile.mkdtemp(prefix="dovex-bench-")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            **(env or {}),
        }
        self.proc = subprocess.Popen(
            [os.path.join(build, program)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, env=env, cwd=self.home)
        self.pending = b""
        self.next_id = 1

    def close(self):
        self.proc.stdin.close()
        while os.read(self.proc.stdout.fileno(), 1 << 20):
            pass
        self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def send(self, cmd, args):
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "cmd": cmd, "args": args}) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        return request_id

    def read_lines(self):
        """The next block of whole lines (bytes, each ended by a line feed)."""
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                raise RuntimeError("dovex-headless ended")
            data = self.pending + chunk
            end = data.rfind(b"\n") + 1
            self.pending = data[end:]
            if end:
                return data[:end]

    def call(self, cmd, args):
        request_id = self.send(cmd, args)
        prefix = ('{"id":%d,' % request_id).encode()
        while True:
            for line in self.read_lines().splitlines():
                if line.startswith(prefix):
                    answer = json.loads(line)
                    if not answer["ok"]:
                        raise RuntimeError(f"{cmd}: {answer['error']}")
                    return answer["value"]

    def run(self, script_id, inputs):
        """Runs the script to its end: seconds from the request to the end
        event, seconds to the answer, and the output lines seen as events."""
        start = time.perf_counter()
        self.send("execute_script", {"scriptId": script_id, "inputs": inputs})
        answered = None
        lines = 0
        while True:
            block = self.read_lines()
            if answered is None and b'"ok":' in block:
                answered = time.perf_counter() - start
            lines += ended_output_lines(block)
            if b'{"event":"execution-done"' in block:
                return time.perf_counter() - start, answered, lines

    def memory_kib(self, field="VmHWM"):
        """Peak ("VmHWM") or present ("VmRSS") resident memory."""
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def peak_memory_kib(self):
        return self.memory_kib("VmHWM")

    def create_script(self, name, code):
        return self.call("create_script",
                         {"req": {"name": name, "description": "", "code": code}})["id"]


def ended_output_lines(block):
    """The output lines a block of events ends. A line that stayed open past the
    reader's wait arrives in parts (under load a flush can cut a line), and only
    a part ending in a line feed ends a line. One bytes.count: a bench that
    looks at each line in Python holds back the host it measures."""
    return block.count(b'\\n"}}\n')


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]
