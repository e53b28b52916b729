"""sync_playwright(): Playwright's own way in, over the same helper.

    with sync_playwright() as p:
        browser = p.chromium.launch()
        page = browser.new_page()

Each Playwright object has a helper of its own; its browsers are the run's
browser program (the one open_browser() opens), started by the helper in the
run's process group, with Playwright's files in the run's folder. Browsers,
contexts and pages are the same Handle objects open_browser() answers.
"""

import atexit
import os
import re
import sys

from . import (BrowserUnavailable, _browser_program, _run_folder, has_display, launch,
               start_helper)
from ._errors import Error
from ._names import context_options, js_name

# Launch options of the script that this build decides for itself: the
# browser is always the run's, and the helper handles the signals.
_IGNORED_LAUNCH_OPTIONS = {"channel", "executable_path", "handle_sigint", "handle_sigterm",
                           "handle_sighup", "firefox_user_prefs"}


def _python_key(javascript_name):
    return re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", javascript_name).lower()


def _python_keys(value):
    if isinstance(value, dict):
        return {_python_key(key): _python_keys(item) for key, item in value.items()}
    return value


def not_offered(owner, name):
    return NotImplementedError(
        f"{owner}.{name} is not available in this build's Playwright client")


def launch_options(kwargs):
    """Python's launch options in JavaScript's form. Playwright launches
    headless unless told otherwise; a headed browser needs a display, and
    without one it starts headless (saying so)."""
    options = {js_name(key): value for key, value in kwargs.items()
               if value is not None and key not in _IGNORED_LAUNCH_OPTIONS}
    headless = kwargs.get("headless")
    headless = True if headless is None else bool(headless)
    if not headless and not has_display():
        print("playwright: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
              "the browser starts headless", file=sys.stderr, flush=True)
        headless = True
    options["headless"] = headless
    options.pop("devtools", None)
    return options


class BrowserType:
    """p.chromium: launches the run's browser (Debian's Chromium here)."""

    def __init__(self, playwright, name):
        self._playwright = playwright
        self.name = name

    def __repr__(self):
        return f"<BrowserType name={self.name}>"

    @property
    def executable_path(self):
        return _browser_program()

    def launch(self, **kwargs):
        return launch(self._playwright._connection, launch_options(kwargs))["browser"]

    def launch_persistent_context(self, user_data_dir, **kwargs):
        """A context whose profile is `user_data_dir` (kept after the run);
        an empty one is a profile of the run's, gone with its folder."""
        launch_keys = {"headless", "slow_mo", "args", "ignore_default_args", "timeout", "env",
                       "downloads_path", "proxy", "chromium_sandbox", "traces_dir", "devtools"}
        launch_keys |= _IGNORED_LAUNCH_OPTIONS
        options = launch_options({k: v for k, v in kwargs.items() if k in launch_keys})
        options.update(context_options({k: v for k, v in kwargs.items() if k not in launch_keys}))
        profile = os.fspath(user_data_dir)
        if profile:
            profile = os.path.abspath(profile)
        return launch(self._playwright._connection, options, profile)["context"]

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        raise not_offered("BrowserType", name)


class _MissingBrowserType:
    """p.firefox and p.webkit: named, but this build has no such browser."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return f"<BrowserType name={self.name}>"

    def _unavailable(self, *args, **kwargs):
        raise BrowserUnavailable(
            f"This build ships Chromium only: p.{self.name} cannot be launched; use p.chromium")

    launch = launch_persistent_context = connect = connect_over_cdp = _unavailable

    @property
    def executable_path(self):
        self._unavailable()


class Playwright:
    """What sync_playwright() starts: the helper, and the browser types."""

    def __init__(self):
        self._connection = start_helper(_run_folder())
        self._devices = None
        self._stopped = False
        self.chromium = BrowserType(self, "chromium")
        self.firefox = _MissingBrowserType("firefox")
        self.webkit = _MissingBrowserType("webkit")
        atexit.register(self.stop)

    def __repr__(self):
        return "<Playwright>"

    def __getitem__(self, name):
        return getattr(self, name)

    @property
    def devices(self):
        """playwright-core's devices, with Python's names for their options
        (browser.new_context(**p.devices["iPhone 13"]))."""
        if self._devices is None:
            devices = self._connection.request({"op": "devices"})
            self._devices = {name: _python_keys(device) for name, device in devices.items()}
        return self._devices

    @property
    def request(self):
        """p.request.new_context(...): requests made without a browser."""
        return self._connection.request({"op": "request"})

    @property
    def selectors(self):
        return self._connection.request({"op": "selectors"})

    def stop(self):
        """Closes every browser still open and ends the helper."""
        if self._stopped:
            return
        self._stopped = True
        atexit.unregister(self.stop)
        if not self._connection.broken:
            try:
                self._connection.request({"op": "close"})
            except Error:
                pass
        self._connection.close(timeout=10)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        raise not_offered("Playwright", name)


class PlaywrightContextManager:
    """sync_playwright(): `with sync_playwright() as p:` or
    `p = sync_playwright().start()` ... `p.stop()`."""

    def __init__(self):
        self._playwright = None

    def start(self):
        self._playwright = Playwright()
        return self._playwright

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc_info):
        self._playwright.stop()
        return False


def sync_playwright():
    return PlaywrightContextManager()
