"""Playwright's Python names for Dovex's scripts.

This build drives the browser through dovex_browser (Node's playwright-core
behind pipes), not through Python Playwright: `playwright.sync_api` and
`playwright.async_api` are this build's own client over that helper, so the
version here is the client's; the playwright-core that drives the browser
is `playwright.driver_version`.
"""

import dovex_browser

__version__ = dovex_browser.client_version()
driver_version: str  # read by __getattr__ when asked for


def __getattr__(name):
    # Read from playwright-core's package when asked, not by every import.
    if name == "driver_version":
        return dovex_browser.driver_version()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
