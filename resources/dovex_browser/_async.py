"""async_playwright(): the same browser objects, with Playwright's async names.

    async with async_playwright() as p:
        browser = await p.chromium.launch()
        page = await browser.new_page()
        await page.goto(url)

Each object wraps its synchronous counterpart. A call that Playwright's
async API makes a coroutine runs the synchronous call in the loop's default
executor, so the loop stays free while the browser works (and can run the
script's async handlers meanwhile); names that are plain calls there
(page.locator(...), page.on(...)) and properties stay plain. A name this
client does not offer raises NotImplementedError naming it.
"""

import asyncio
import functools
import inspect

from ._expect import expect as _sync_expect
from ._names import is_property
from ._objects import Handle
from ._playwright import Playwright, not_offered

# Calls that are not coroutines in Playwright's async API.
_PLAIN = {
    "locator", "get_by_role", "get_by_text", "get_by_label", "get_by_placeholder",
    "get_by_alt_text", "get_by_title", "get_by_test_id", "frame_locator", "filter", "nth",
    "and_", "or_", "frame", "is_closed", "is_connected", "is_detached", "set_default_timeout",
    "set_default_navigation_timeout", "describe", "as_element",
}

_LISTENERS = {"on", "once", "remove_listener"}

# Coroutines of Playwright's async API that this client offers.
_COROUTINES = {
    # navigation and waiting
    "goto", "reload", "go_back", "go_forward", "wait_for_load_state", "wait_for_url",
    "wait_for_selector", "wait_for_timeout", "wait_for_function", "wait_for_event", "wait_for",
    "wait_for_element_state", "bring_to_front", "opener", "pause",
    # the page's content
    "title", "content", "set_content", "screenshot", "pdf", "evaluate", "evaluate_handle",
    "evaluate_all", "eval_on_selector", "eval_on_selector_all", "query_selector",
    "query_selector_all", "add_init_script", "add_script_tag", "add_style_tag",
    "expose_function", "expose_binding", "set_viewport_size", "set_extra_http_headers",
    "emulate_media", "route", "unroute", "unroute_all", "route_from_har",
    # actions and reading elements
    "click", "dblclick", "fill", "type", "press", "press_sequentially", "check", "uncheck",
    "set_checked", "hover", "focus", "blur", "tap", "clear", "select_option", "select_text",
    "set_input_files", "drag_to", "drag_and_drop", "dispatch_event", "scroll_into_view_if_needed",
    "highlight", "inner_text", "inner_html", "text_content", "input_value", "get_attribute",
    "all_inner_texts", "all_text_contents", "all", "count", "is_visible", "is_hidden",
    "is_enabled", "is_disabled", "is_editable", "is_checked", "bounding_box", "element_handle",
    "element_handles", "owner_frame", "content_frame", "frame_element",
    # keyboard, mouse, files
    "down", "up", "insert_text", "move", "wheel", "set_files",
    # contexts and browsers
    "close", "new_page", "new_context", "cookies", "add_cookies", "clear_cookies",
    "grant_permissions", "clear_permissions", "storage_state", "set_geolocation", "set_offline",
    "start", "stop", "start_chunk", "stop_chunk", "start_tracing", "stop_tracing",
    # downloads, dialogs, routes, requests and responses
    "save_as", "path", "delete", "failure", "cancel", "accept", "dismiss", "continue_",
    "fulfill", "abort", "fallback", "fetch", "response", "all_headers", "headers_array",
    "header_value", "body", "text", "json", "finished", "sizes", "server_addr",
    "security_details", "json_value", "get_property", "get_properties", "dispose",
    # requests made without a browser (p.request), and selector engines
    "get", "post", "put", "patch", "head", "register",
}

# A script's handler, as the helper's callback thread calls it: on the
# script's loop, awaited when it is a coroutine function. One per handler, so
# that unroute() and remove_listener() find the function route() and on() had.
_bridges = {}


def _bridge(function, loop):
    # Here, not at import: the connection loads while the helper starts.
    from ._connection import call_with_arguments_it_takes

    key = (function, loop)
    if key not in _bridges:
        async def run_on_loop(args):
            result = call_with_arguments_it_takes(function, [_to_async(arg, loop) for arg in args])
            if inspect.isawaitable(result):
                result = await result
            return _to_sync(result, loop)

        def bridge(*args):
            return asyncio.run_coroutine_threadsafe(run_on_loop(args), loop).result()

        _bridges[key] = bridge
    return _bridges[key]


def _to_async(value, loop):
    if isinstance(value, Handle):
        return AsyncHandle(value, loop)
    if isinstance(value, list):
        return [_to_async(item, loop) for item in value]
    if isinstance(value, dict):
        return {key: _to_async(item, loop) for key, item in value.items()}
    return value


def _to_sync(value, loop):
    if isinstance(value, AsyncHandle):
        return value._sync
    if isinstance(value, (list, tuple)):
        return type(value)(_to_sync(item, loop) for item in value)
    if isinstance(value, dict):
        return {key: _to_sync(item, loop) for key, item in value.items()}
    if callable(value) and not isinstance(value, type):
        return _bridge(value, loop)
    return value


async def _in_executor(loop, function, *args, **kwargs):
    return await loop.run_in_executor(None, functools.partial(function, *args, **kwargs))


class AsyncHandle:
    """A browser object (a page, a locator, ...) with Playwright's async names."""

    __slots__ = ("_sync", "_loop")

    def __init__(self, sync, loop):
        self._sync = sync
        self._loop = loop

    def __repr__(self):
        return repr(self._sync)

    @property
    def _kind(self):
        return self._sync._kind

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        loop, sync = self._loop, self._sync
        if is_property(sync._kind, name):
            return _to_async(getattr(sync, name), loop)
        if name.startswith("expect_"):
            expecter = getattr(sync, name)
            return lambda *args, **kwargs: _AsyncExpectation(
                expecter(*_to_sync(args, loop), **_to_sync(kwargs, loop)), loop)
        if name in _PLAIN or name in _LISTENERS:
            method = getattr(sync, name)

            def plain(*args, **kwargs):
                return _to_async(method(*_to_sync(args, loop), **_to_sync(kwargs, loop)), loop)
            return plain
        if name in _COROUTINES:
            method = getattr(sync, name)

            async def coroutine(*args, **kwargs):
                result = await _in_executor(loop, method, *_to_sync(args, loop),
                                            **_to_sync(kwargs, loop))
                return _to_async(result, loop)
            coroutine.__name__ = name
            return coroutine
        raise not_offered(f"async_api {sync._kind}", name)


class _AsyncEventInfo:
    def __init__(self, expectation, loop):
        self._expectation = expectation
        self._loop = loop

    @property
    def value(self):
        """Awaitable: the event's object."""
        async def value():
            return _to_async(await _in_executor(self._loop, self._expectation._result), self._loop)
        return value()

    def is_done(self):
        return self._expectation._settled


class _AsyncExpectation:
    """`async with page.expect_download() as info:` ... `await info.value`."""

    def __init__(self, expectation, loop):
        self._expectation = expectation
        self._loop = loop

    async def __aenter__(self):
        await _in_executor(self._loop, self._expectation.__enter__)
        return _AsyncEventInfo(self._expectation, self._loop)

    async def __aexit__(self, exc_type, exc, tb):
        await _in_executor(self._loop, self._expectation.__exit__, exc_type, exc, tb)
        return False


class _AsyncAssertions:
    def __init__(self, sync, loop):
        self._sync = sync
        self._loop = loop

    @property
    def not_(self):
        return _AsyncAssertions(self._sync.not_, self._loop)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        try:
            assertion = getattr(self._sync, name)
        except AttributeError:
            raise not_offered("async_api expect(...)", name) from None

        async def coroutine(*args, **kwargs):
            await _in_executor(self._loop, assertion, *args, **kwargs)
        return coroutine


def expect(actual, message=None):
    """Playwright's expect() whose assertions are awaited."""
    loop = asyncio.get_running_loop()
    return _AsyncAssertions(_sync_expect(_to_sync(actual, loop), message), loop)


expect.set_options = _sync_expect.set_options


class AsyncBrowserType:
    def __init__(self, sync, loop):
        self._sync = sync
        self._loop = loop
        self.name = sync.name

    def __repr__(self):
        return repr(self._sync)

    @property
    def executable_path(self):
        return self._sync.executable_path

    async def launch(self, **kwargs):
        return _to_async(await _in_executor(self._loop, self._sync.launch, **kwargs), self._loop)

    async def launch_persistent_context(self, user_data_dir, **kwargs):
        context = await _in_executor(self._loop, self._sync.launch_persistent_context,
                                     user_data_dir, **kwargs)
        return _to_async(context, self._loop)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        raise not_offered("async_api BrowserType", name)


class AsyncPlaywright:
    def __init__(self, sync, loop):
        self._sync = sync
        self._loop = loop
        self.chromium = AsyncBrowserType(sync.chromium, loop)
        self.firefox = AsyncBrowserType(sync.firefox, loop)
        self.webkit = AsyncBrowserType(sync.webkit, loop)

    def __repr__(self):
        return "<Playwright>"

    def __getitem__(self, name):
        return getattr(self, name)

    @property
    def devices(self):
        return self._sync.devices

    @property
    def request(self):
        return _to_async(self._sync.request, self._loop)

    @property
    def selectors(self):
        return _to_async(self._sync.selectors, self._loop)

    async def stop(self):
        await _in_executor(self._loop, self._sync.stop)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        raise not_offered("async_api Playwright", name)


class AsyncPlaywrightContextManager:
    """async_playwright(): `async with async_playwright() as p:` or
    `p = await async_playwright().start()` ... `await p.stop()`."""

    def __init__(self):
        self._playwright = None

    async def start(self):
        loop = asyncio.get_running_loop()
        self._playwright = AsyncPlaywright(await _in_executor(loop, Playwright), loop)
        return self._playwright

    async def __aenter__(self):
        return await self.start()

    async def __aexit__(self, *exc_info):
        await self._playwright.stop()
        return False


def async_playwright():
    return AsyncPlaywrightContextManager()
