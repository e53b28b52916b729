"""Opens the browser that a Dovex browser script drives.

    from dovex_browser import open_browser
    page = open_browser()
    page.goto("https://example.com/")

The page answers Playwright's Python names (page.goto, page.get_by_role(...)
.click(), page.inner_text(...), with page.expect_download() as info, ...).
Scripts written for Playwright's own entry points (sync_playwright(),
async_playwright()) reach the same objects through _playwright and _async.
Behind it a small Node helper drives the browser through playwright-core; the
two speak over pipes.

The run hands the script its browser in the environment: DOVEX_BROWSER names
the channel ("chrome" or "msedge"), DOVEX_BROWSER_EXECUTABLE the program that
channel is on this machine, DOVEX_BROWSER_PROFILE the profile folder (inside
the run's own temporary folder, so nothing of one run reaches another), and
DOVEX_KEEP_BROWSER_OPEN is "1" when the browser is to stay open for the user
after the script's last statement.
"""

# A script waits for its browser from its first line: Node and playwright-core
# take several times longer to start than this client takes to load. So
# importing the client loads only what starting the helper needs, and expect
# (small, on what is loaded anyway); the rest (the connection, the names)
# loads once the helper is starting.
import atexit
import os
import subprocess
import sys

from ._errors import Error, TimeoutError
from ._expect import expect

# Tracebacks name them as scripts import them.
Error.__module__ = TimeoutError.__module__ = __name__

__all__ = ["open_browser", "expect", "Error", "TimeoutError", "BrowserUnavailable",
           "WAIT_MARKER", "client_version", "driver_version"]

# Printed on standard error while the run waits for the user to close the
# browser; the program then shows the run as waiting for its browser.
WAIT_MARKER = "__DOVEX_BROWSER_WAIT__"

# The list, in the run's folder, of the browsers that were closed because the
# script asked: the run's browser watch does not take their end for the
# user's closing the browser.
_CLOSED_BY_SCRIPT = "browsers-closed-by-script"

# The list of the browsers the helpers started, of the socket folder each
# listens in, and of those whose launch answered, which the run names in
# DOVEX_BROWSER_STARTS (in the run's record, outside the run's folder): the
# watch does not take the end of a browser that failed to start (the script
# reports that) for the user's closing it, and the run's end finds there the
# socket folders it removes. None outside a run.
def _browser_starts_list():
    return os.environ.get("DOVEX_BROWSER_STARTS") or None

# How long the browser may take to start before the script is told it cannot.
_LAUNCH_TIMEOUT_MS = 60000


class BrowserUnavailable(RuntimeError):
    """The browser cannot be opened on this machine; the text says what is missing."""


def browser_channel():
    return os.environ.get("DOVEX_BROWSER", "chrome")


def keep_browser_open():
    return os.environ.get("DOVEX_KEEP_BROWSER_OPEN") == "1"


def _helper_folder():
    # The environment lives in <resources>/python; the helper beside it.
    return os.path.join(os.path.dirname(sys.prefix), "browser_helper")


def _driver_package():
    return os.path.join(_helper_folder(), "node_modules", "playwright-core", "package.json")


def client_version():
    """This client's own version: the program's it came with, marked as ours
    ("0.1.0+dovex"), so that no one takes it for Python Playwright's."""
    try:
        from ._version import VERSION
    except ImportError:  # the sources, not an installed environment
        return None
    return f"{VERSION}+dovex"


def driver_version():
    """The version of playwright-core that drives the browser, or None."""
    import json

    try:
        with open(_driver_package(), encoding="utf-8") as package:
            return json.load(package)["version"]
    except (OSError, ValueError, KeyError):
        return None


def _missing(text):
    return BrowserUnavailable(f"Cannot open a browser: {text}")


def _node_program():
    import shutil

    found = shutil.which("node") or shutil.which("nodejs")
    if found:
        return found
    if os.access("/usr/bin/node", os.X_OK):
        return "/usr/bin/node"
    raise _missing("Node.js ('node'), which drives the browser, is not installed")


def _browser_program():
    executable = os.environ.get("DOVEX_BROWSER_EXECUTABLE", "")
    if not executable:
        # A run whose code did not name this module was handed the places to
        # look instead of a browser looked up for it.
        for candidate in os.environ.get("DOVEX_BROWSER_CANDIDATES", "").split(os.pathsep):
            if candidate and os.path.exists(candidate):
                executable = candidate
                break
    if not executable:
        raise _missing("no browser is installed (Google Chrome, Microsoft Edge or Debian's "
                       "Chromium at /usr/bin/chromium)")
    if not os.access(executable, os.X_OK):
        raise _missing(f"the browser {executable} is missing")
    return executable


def has_display():
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def _check_display():
    if not has_display():
        raise _missing("there is no display to show it on (neither DISPLAY nor WAYLAND_DISPLAY "
                       "is set)")


def _helper_script():
    folder = _helper_folder()
    script = os.path.join(folder, "helper.cjs")
    if not os.path.isfile(script):
        raise _missing(f"its helper {script} is missing")
    # Whether it is there; its version is read only when a script asks.
    if not os.path.isfile(_driver_package()):
        modules = os.path.join(folder, "node_modules")
        raise _missing(f"playwright-core is not installed in {modules}")
    return script


def _profile_folder():
    """The run's profile folder, made for its owner only; a folder of our own
    (removed at the end) when the script runs outside a run."""
    given = os.environ.get("DOVEX_BROWSER_PROFILE", "")
    if not given:
        given = os.path.join(_run_folder(), "browser-profile")
    os.makedirs(given, mode=0o700, exist_ok=True)
    os.chmod(given, 0o700)
    return given


def _run_folder():
    """Where Playwright's own files (profiles of browsers it launches,
    downloads) and the helper's list of browsers the script closed go: the
    program's folder inside the run's folder, which holds the profile folder
    (so none of them is taken for a file the script saved); a folder of our
    own (removed at the end) outside a run."""
    given = os.environ.get("DOVEX_BROWSER_PROFILE", "")
    if given:
        return os.path.dirname(given)
    import shutil
    import tempfile

    folder = tempfile.mkdtemp(prefix="dovex-browser-")
    atexit.register(shutil.rmtree, folder, True)
    return folder


def start_helper(run_folder):
    """The helper as a connection whose handles become Handle objects."""
    node = _node_program()
    helper = _helper_script()
    env = dict(os.environ)
    # Playwright's own temporary files (downloads among them) stay in the
    # program's folder of the run; the browser itself keeps the script's
    # temporary folder.
    env["TMPDIR"] = run_folder
    # Started before the rest of the client loads, which it does meanwhile.
    # The helper shares the script's standard error, so its own troubles show
    # in the run's console; it stays in the run's process group.
    process = subprocess.Popen([node, helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=env, close_fds=True)
    from ._connection import Connection
    from ._objects import Handle

    connection = Connection(process)
    connection.run_folder = run_folder

    def wrap(handle, kind):
        return Handle(connection, handle, kind)

    connection.wrap = wrap
    return connection


def launch(connection, options, profile=None):
    """Launches the browser through the helper: a persistent context in
    `profile` (answering the context and its first page), or without a
    profile a browser of its own (answering it)."""
    executable = _browser_program()
    message = {"op": "launch", "executable": executable, "tmpdir": os.environ.get("TMPDIR"),
               "options": connection.to_wire(dict({"timeout": _LAUNCH_TIMEOUT_MS}, **options)),
               # The run's browser watch reads there which browsers the script closed.
               "closed_list": os.path.join(connection.run_folder, _CLOSED_BY_SCRIPT),
               "starts_list": _browser_starts_list()}
    if profile is not None:
        message["profile"] = profile
    try:
        return connection.request(message)
    except Error as error:
        if error._unshipped:
            # The browser started; the launch asked for what this build lacks
            # (video: its first page is recorded), and the text says so.
            raise
        raise _missing(f"the browser {executable} did not start: {error.message}") from None


class _Session:
    """The helper, the browser and what happens to them when the script ends."""

    def __init__(self, connection, context):
        self.connection = connection
        self.context = context
        self.failed = False

    def finish(self):
        if self.connection.broken:
            self.connection.close(timeout=5)
            return
        if keep_browser_open() and not self.failed:
            print(WAIT_MARKER, file=sys.stderr, flush=True)
            try:
                self.connection.request({"op": "wait_closed"})
            except Error:
                pass
        # The browser closes before this process ends, so that ending the
        # run never cuts the browser's profile short.
        try:
            self.connection.request({"op": "close"})
        except Error:
            pass
        self.connection.close(timeout=10)


_session = None


def _note_failures(session):
    """A script that fails does not wait for the user to close its browser:
    its run ends at once, as a failure."""
    previous_hook = sys.excepthook
    previous_exit = sys.exit

    def excepthook(kind, value, trace):
        session.failed = True
        previous_hook(kind, value, trace)

    def exit(status=None):
        if status not in (None, 0):
            session.failed = True
        previous_exit(status)

    sys.excepthook = excepthook
    sys.exit = exit


def _start():
    _check_display()
    _browser_program()
    profile = _profile_folder()
    connection = start_helper(os.path.dirname(profile))
    # Kept open for the user, the page fills the window the user sees;
    # otherwise it has Playwright's usual viewport.
    options = {"headless": False}
    if keep_browser_open():
        options["viewport"] = None
    try:
        opened = launch(connection, options, profile)
    except BrowserUnavailable:
        connection.close(timeout=5)
        raise
    return _Session(connection, opened["context"]), opened["page"]


def open_browser():
    """Starts the run's browser and answers its page. A second call opens
    another page in the same browser."""
    global _session
    if _session is not None and not _session.connection.broken:
        return _session.context.new_page()
    _session, page = _start()
    _note_failures(_session)
    atexit.register(_session.finish)
    return page
