"""The names of Playwright's synchronous Python API that scripts import.

`page = open_browser()` (from dovex_browser) opens the browser; the page and
everything reached from it answer Playwright's Python names.
"""

from dovex_browser import BrowserUnavailable, Error, TimeoutError, expect
from dovex_browser._objects import Handle

# Recorded code names these classes in annotations; every browser object is a
# Handle here, whatever its class in the browser.
Page = Frame = Locator = FrameLocator = ElementHandle = JSHandle = Handle
BrowserContext = Browser = BrowserType = Download = Request = Response = Handle
Route = Dialog = ConsoleMessage = FileChooser = Keyboard = Mouse = Playwright = Handle

__all__ = ["expect", "Error", "TimeoutError", "sync_playwright", "Page", "Frame", "Locator",
           "FrameLocator", "ElementHandle", "JSHandle", "BrowserContext", "Browser",
           "BrowserType", "Download", "Request", "Response", "Route", "Dialog",
           "ConsoleMessage", "FileChooser", "Keyboard", "Mouse", "Playwright"]


def sync_playwright():
    raise BrowserUnavailable(
        "This build opens the browser with dovex_browser: write "
        "`from dovex_browser import open_browser` and `page = open_browser()` in place of "
        "sync_playwright() and the launch, browser and context lines")
