"""Opens the browser that a Dovex browser script drives.

The run hands the script its browser in the environment: DOVEX_BROWSER names
the channel ("chrome" or "msedge") and DOVEX_KEEP_BROWSER_OPEN is "1" when the
browser is to stay open for the user after the script's last step.
"""

import atexit
import os
import sys

# Printed on standard error while the run waits for the user to close the
# browser; the program shows the run as waiting for its browser.
WAIT_MARKER = "__DOVEX_BROWSER_WAIT__"


class BrowserUnavailable(RuntimeError):
    """The browser cannot be driven on this machine."""


def browser_channel():
    return os.environ.get("DOVEX_BROWSER", "chrome")


def keep_browser_open():
    return os.environ.get("DOVEX_KEEP_BROWSER_OPEN") == "1"


def open_browser(**launch_options):
    """Starts the run's browser and answers a new page in it."""
    try:
        from playwright.sync_api import sync_playwright
    except ImportError as error:
        raise BrowserUnavailable(
            "Python Playwright is not installed, so this machine cannot open a browser "
            "for a browser script"
        ) from error

    playwright = sync_playwright().start()
    options = {"channel": browser_channel(), "headless": False}
    options.update(launch_options)
    browser = playwright.chromium.launch(**options)
    context = browser.new_context()
    page = context.new_page()
    atexit.register(_at_script_end, playwright, browser)
    return page


def _at_script_end(playwright, browser):
    if keep_browser_open() and browser.is_connected():
        print(WAIT_MARKER, file=sys.stderr, flush=True)
        closed = []
        browser.on("disconnected", lambda _browser: closed.append(True))
        while not closed and browser.is_connected():
            try:
                browser.contexts[0].pages[0].wait_for_timeout(500)
            except Exception:
                break
    else:
        browser.close()
    playwright.stop()
