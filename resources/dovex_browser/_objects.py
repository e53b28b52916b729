"""Python objects that stand for the browser's objects (pages, locators, ...).

Every object the helper answers with, other than plain data, arrives as a
handle with its class name. Its members are reached with Playwright's Python
names: a method call is sent to the helper by name, a Python property is read
at once, and page.expect_<event>() waits for the event around the actions in
its with-block.
"""

from ._names import is_property, map_call, map_expectation


class Handle:
    """A browser object: a page, a locator, a download, ..."""

    __slots__ = ("_connection", "_handle", "_kind", "__weakref__")

    def __init__(self, connection, handle, kind):
        self._connection = connection
        self._handle = handle
        self._kind = kind

    def __repr__(self):
        return f"<{self._kind} {self._handle}>"

    def __del__(self):
        try:
            self._connection.release(self._handle)
        except Exception:  # the interpreter may be shutting down
            pass

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        if is_property(self._kind, name):
            return self._call(name, (), {})
        if name.startswith("expect_"):
            return _Expecter(self, name[len("expect_"):])
        if name in ("on", "once"):
            return _Listener(self, name)
        if name in ("remove_listener", "off"):
            return _Listener(self, "off")
        return _Method(self, name)

    def _call(self, python_name, args, kwargs):
        js_name, js_args = map_call(self._kind, python_name, args, kwargs)
        return self._send(js_name, js_args)

    def _send(self, js_name, js_args, defer=False):
        connection = self._connection
        message = {"op": "call", "target": self._handle, "name": js_name,
                   "args": connection.to_wire(js_args)}
        if defer:
            message["defer"] = True
        return connection.request(message)

    # A page's own waits that Python offers as plain methods.
    def wait_for_event(self, event, predicate=None, timeout=None):
        options = {}
        if predicate is not None:
            options["predicate"] = predicate
        if timeout is not None:
            options["timeout"] = timeout
        return self._send("waitForEvent", [event, options])


class _Method:
    __slots__ = ("_owner", "_name")

    def __init__(self, owner, name):
        self._owner = owner
        self._name = name

    def __call__(self, *args, **kwargs):
        return self._owner._call(self._name, args, kwargs)

    def __repr__(self):
        return f"<method {self._name} of {self._owner!r}>"


class _Listener:
    """page.on(event, handler), page.once(...), page.remove_listener(...)."""

    __slots__ = ("_owner", "_js_name")

    def __init__(self, owner, js_name):
        self._owner = owner
        self._js_name = js_name

    def __call__(self, event, handler):
        self._owner._send(self._js_name, [event, handler])


class _Expecter:
    __slots__ = ("_owner", "_what")

    def __init__(self, owner, what):
        self._owner = owner
        self._what = what

    def __call__(self, *args, **kwargs):
        mapped = map_expectation(self._what, args, kwargs)
        if mapped is None:
            raise AttributeError(f"{self._owner._kind} has no method expect_{self._what}")
        return Expectation(self._owner, *mapped)


class EventInfo:
    """What `with page.expect_...() as info:` gives: `info.value` is the event's
    object once the with-block has ended."""

    def __init__(self, expectation):
        self._expectation = expectation

    @property
    def value(self):
        return self._expectation._result()

    def is_done(self):
        return self._expectation._settled


class Expectation:
    """Starts waiting on entry, before the actions of the with-block run, and
    waits for the event when the block ends without an exception."""

    def __init__(self, owner, js_name, js_args):
        self._owner = owner
        self._js_name = js_name
        self._js_args = js_args
        self._promise = None
        self._settled = False
        self._value = None
        self._error = None

    def __enter__(self):
        answer = self._owner._send(self._js_name, self._js_args, defer=True)
        self._promise = answer["$promise"]
        return EventInfo(self)

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self._drop()
            return False
        self._result()
        return False

    def _drop(self):
        if self._promise is None or self._settled:
            return
        self._settled = True
        try:
            self._owner._connection.request({"op": "drop", "promise": self._promise})
        except Exception:
            pass

    def _result(self):
        if not self._settled:
            self._settled = True
            try:
                self._value = self._owner._connection.request({"op": "await", "promise": self._promise})
            except BaseException as error:
                self._error = error
        if self._error is not None:
            raise self._error
        return self._value
