"""Playwright's Python names for Dovex's scripts.

This build drives the browser through dovex_browser (Node's playwright-core
behind pipes), not through Python Playwright: `playwright.sync_api` offers
the names that recorded code imports (expect, Error, TimeoutError and the
class names used in annotations); the browser is opened with
`dovex_browser.open_browser()`.
"""

from dovex_browser import driver_version

__version__ = driver_version()
