"""The browser helper as a child process, spoken to in JSON lines.

The helper (a small Node program over playwright-core) reads one request a
line on its standard input and writes answers, in any order, on its standard
output. Calls wait for their answer without a time limit of their own
(Playwright's time limits apply in the helper), but never longer than the
helper lives: when it ends, every waiting call and every later one raises.
"""

import base64
import collections
import datetime
import json
import math
import os
import queue
import re
import subprocess
import sys
import threading
import traceback

from ._errors import Error, TimeoutError

_ANSI_ESCAPE = re.compile(r"\x1b\[[0-9;]*m")


def error_from(report):
    message = _ANSI_ESCAPE.sub("", report.get("message", ""))
    name = report.get("name", "Error")
    if name == "TimeoutError":
        return TimeoutError(message, name)
    if name == "AttributeError":
        return AttributeError(message)
    error = Error(message, name)
    error._unshipped = report.get("unshipped")
    return error


def call_with_arguments_it_takes(function, args):
    """Calls a script's handler with as many of the arguments as its signature
    takes: a route handler written `lambda route: ...` gets the route alone,
    one written `def handle(route, request)` gets both."""
    import inspect  # large, and only scripts that hand over functions need it

    try:
        parameters = inspect.signature(function).parameters.values()
    except (TypeError, ValueError):  # a builtin without a signature takes them all
        return function(*args)
    taken = 0
    for parameter in parameters:
        if parameter.kind == inspect.Parameter.VAR_POSITIONAL:
            return function(*args)
        if parameter.kind in (inspect.Parameter.POSITIONAL_ONLY,
                              inspect.Parameter.POSITIONAL_OR_KEYWORD):
            taken += 1
    return function(*args[:taken])


class _Owed:
    """One answer that a caller waits for."""

    __slots__ = ("done", "result", "error")

    def __init__(self):
        self.done = threading.Event()
        self.result = None
        self.error = None


class Connection:
    def __init__(self, process):
        # The helper, started with pipes for its standard input and output.
        self._process = process
        self._send_lock = threading.Lock()
        self._owed_lock = threading.Lock()
        self._owed = {}
        self._next_id = 1
        self._broken = None  # the text every call raises once the helper has gone
        self._released = collections.deque()
        self._callbacks = {}  # id -> function
        self._callback_ids = {}  # id(function) -> id
        self._callback_lock = threading.Lock()  # async scripts hand functions over from threads
        self._callback_queue = queue.Queue()
        self.wrap = None  # turns a handle description into an object (set by the owner)
        threading.Thread(target=self._read, name="dovex_browser reader", daemon=True).start()
        threading.Thread(target=self._run_callbacks, name="dovex_browser callbacks",
                         daemon=True).start()

    # ---- values ----

    def to_wire(self, value):
        from ._names import JsFunction
        from ._objects import Handle  # the proxies know the connection, not the reverse

        if value is None or isinstance(value, (bool, str)):
            return value
        if isinstance(value, int):
            return value
        if isinstance(value, float):
            return value if math.isfinite(value) else {"$number": repr(value)}
        if isinstance(value, (bytes, bytearray, memoryview)):
            return {"$bytes": base64.b64encode(bytes(value)).decode("ascii")}
        if isinstance(value, os.PathLike):
            return os.fspath(value)
        if isinstance(value, Handle):
            return {"$handle": value._handle}
        if isinstance(value, JsFunction):
            return {"$function": value.source}
        if isinstance(value, re.Pattern):
            flags = ""
            flags += "i" if value.flags & re.IGNORECASE else ""
            flags += "m" if value.flags & re.MULTILINE else ""
            flags += "s" if value.flags & re.DOTALL else ""
            return {"$regex": value.pattern, "flags": flags}
        if callable(value):
            return {"$callback": self._callback_id(value)}
        if isinstance(value, (list, tuple)):
            return [self.to_wire(item) for item in value]
        if isinstance(value, dict):
            return {str(key): self.to_wire(item) for key, item in value.items()}
        raise TypeError(f"A value of type {type(value).__name__} cannot be sent to the browser")

    def from_wire(self, value):
        if isinstance(value, list):
            return [self.from_wire(item) for item in value]
        if not isinstance(value, dict):
            return value
        if "$handle" in value:
            return self.wrap(value["$handle"], value.get("kind", "Object"))
        if "$bytes" in value:
            return base64.b64decode(value["$bytes"])
        if "$number" in value:
            return float(value["$number"])
        if "$date" in value:
            return datetime.datetime.fromisoformat(value["$date"].replace("Z", "+00:00"))
        return {key: self.from_wire(item) for key, item in value.items()}

    def _callback_id(self, function):
        key = id(function)
        with self._callback_lock:
            if key not in self._callback_ids:
                callback = len(self._callbacks) + 1
                self._callbacks[callback] = function  # kept: the browser side may call it any time
                self._callback_ids[key] = callback
            return self._callback_ids[key]

    # ---- requests ----

    def release(self, handle):
        """Called from finalisers: only queues the handle, never blocks."""
        self._released.append(handle)

    def _write(self, message):
        line = json.dumps(message, ensure_ascii=False, allow_nan=False) + "\n"
        with self._send_lock:
            released = []
            while self._released:
                released.append(self._released.popleft())
            if released:
                line = json.dumps({"op": "release", "handles": released}) + "\n" + line
            self._process.stdin.write(line.encode("utf-8"))
            self._process.stdin.flush()

    def request(self, message):
        """Sends a request and answers its result; raises the helper's error."""
        owed = _Owed()
        with self._owed_lock:
            if self._broken is not None:
                raise Error(self._broken)
            request_id = self._next_id
            self._next_id += 1
            self._owed[request_id] = owed
        try:
            self._write(dict(message, id=request_id))
        except (BrokenPipeError, ValueError, OSError):
            self._fail_all(self._ended_text())
        owed.done.wait()
        if owed.error is not None:
            raise owed.error
        return owed.result

    # ---- answers ----

    def _read(self):
        for raw in self._process.stdout:
            try:
                message = json.loads(raw)
            except ValueError:
                continue
            if "callback" in message:
                self._callback_queue.put(message)
                continue
            with self._owed_lock:
                owed = self._owed.pop(message.get("id"), None)
            if owed is None:
                continue
            if "error" in message:
                owed.error = error_from(message["error"])
            else:
                try:
                    owed.result = self.from_wire(message.get("result"))
                except Exception as error:  # a value that cannot be read back
                    owed.error = Error(f"The browser's answer could not be read: {error}")
            owed.done.set()
        self._fail_all(self._ended_text())
        self._callback_queue.put(None)

    def _ended_text(self):
        try:
            code = self._process.wait(timeout=2)
        except subprocess.TimeoutExpired:
            code = None
        if code is None:
            return "The browser helper stopped answering; the browser can no longer be driven"
        return (f"The browser helper ended (exit code {code}); the browser can no longer be "
                "driven")

    def _fail_all(self, text):
        with self._owed_lock:
            if self._broken is None:
                self._broken = text
            owed_calls = list(self._owed.values())
            self._owed.clear()
        for owed in owed_calls:
            owed.error = Error(self._broken)
            owed.done.set()

    @property
    def broken(self):
        return self._broken is not None

    # ---- functions the browser side calls ----

    def _run_callbacks(self):
        while True:
            message = self._callback_queue.get()
            if message is None:
                return
            reply = {"callback_reply": message["call"]}
            try:
                function = self._callbacks[message["callback"]]
                args = [self.from_wire(arg) for arg in message.get("args", [])]
                result = call_with_arguments_it_takes(function, args)
                reply["value"] = self.to_wire(result)
            except Exception as error:
                traceback.print_exc(file=sys.stderr)
                reply["error"] = f"{type(error).__name__}: {error}"
            try:
                self._write(reply)
            except (BrokenPipeError, ValueError, OSError):
                return

    # ---- the end ----

    def close(self, timeout):
        """Closes the helper's input and waits (at most `timeout` seconds) for it to end."""
        try:
            with self._send_lock:
                self._process.stdin.close()
        except OSError:
            pass
        try:
            self._process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
