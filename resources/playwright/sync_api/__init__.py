"""Playwright's synchronous Python API, over this build's browser helper.

    with sync_playwright() as p:
        browser = p.chromium.launch()
        page = browser.new_page()

`page = open_browser()` (from dovex_browser) is the short way to the same
page; either way the page and everything reached from it answer Playwright's
Python names.
"""

from dovex_browser import BrowserUnavailable, Error, TimeoutError, expect
from dovex_browser._objects import Handle
from dovex_browser._playwright import BrowserType, Playwright, sync_playwright

# Recorded code names these classes in annotations; every browser object is a
# Handle here, whatever its class in the browser.
Page = Frame = Locator = FrameLocator = ElementHandle = JSHandle = Handle
BrowserContext = Browser = Download = Request = Response = Handle
Route = Dialog = ConsoleMessage = FileChooser = Keyboard = Mouse = Handle

__all__ = ["expect", "Error", "TimeoutError", "BrowserUnavailable", "sync_playwright", "Page",
           "Frame", "Locator", "FrameLocator", "ElementHandle", "JSHandle", "BrowserContext",
           "Browser", "BrowserType", "Download", "Request", "Response", "Route", "Dialog",
           "ConsoleMessage", "FileChooser", "Keyboard", "Mouse", "Playwright"]
