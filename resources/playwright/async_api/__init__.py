"""Playwright's asynchronous Python API, over this build's browser helper.

    async with async_playwright() as p:
        browser = await p.chromium.launch()
        page = await browser.new_page()

The common path (launching, pages, navigation, locators and their actions,
reading the page, screenshots, expect, closing) is there; a name this client
does not offer raises NotImplementedError naming it.
"""

from dovex_browser import BrowserUnavailable, Error, TimeoutError
from dovex_browser._async import (AsyncBrowserType, AsyncHandle, AsyncPlaywright,
                                  async_playwright, expect)

# Names that scripts use in annotations; every browser object is an
# AsyncHandle here, whatever its class in the browser.
Page = Frame = Locator = FrameLocator = ElementHandle = JSHandle = AsyncHandle
BrowserContext = Browser = Download = Request = Response = AsyncHandle
Route = Dialog = ConsoleMessage = FileChooser = Keyboard = Mouse = AsyncHandle
BrowserType = AsyncBrowserType
Playwright = AsyncPlaywright

__all__ = ["expect", "Error", "TimeoutError", "BrowserUnavailable", "async_playwright", "Page",
           "Frame", "Locator", "FrameLocator", "ElementHandle", "JSHandle", "BrowserContext",
           "Browser", "BrowserType", "Download", "Request", "Response", "Route", "Dialog",
           "ConsoleMessage", "FileChooser", "Keyboard", "Mouse", "Playwright"]
