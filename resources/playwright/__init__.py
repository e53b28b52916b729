"""Playwright's Python names for Dovex's scripts.

This build drives the browser through dovex_browser (Node's playwright-core
behind pipes), not through Python Playwright: `playwright.sync_api` and
`playwright.async_api` are this build's own client over that helper, so the
version here is the client's; the playwright-core that drives the browser
is `playwright.driver_version`.
"""

from dovex_browser import client_version, driver_version

__version__ = client_version()
driver_version = driver_version()
