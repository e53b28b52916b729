"""How dovex_browser turns Playwright's Python calls into JavaScript calls.

Run with the shipped interpreter (CTest does):
    build/resources/python/bin/python3 -m unittest discover -s tests/resources -p '*_test.py'
"""

import re
import unittest

from dovex_browser._connection import call_with_arguments_it_takes
from dovex_browser._names import JsFunction, is_property, js_name, map_call, map_expectation


class NameTest(unittest.TestCase):
    def test_python_names_become_javascript_names(self):
        cases = [
            ("goto", "goto"),
            ("wait_for_load_state", "waitForLoadState"),
            ("get_by_role", "getByRole"),
            ("get_by_test_id", "getByTestId"),
            ("inner_text", "innerText"),
            ("inner_html", "innerHTML"),
            ("wait_for_url", "waitForURL"),
            ("set_extra_http_headers", "setExtraHTTPHeaders"),
            ("post_data_json", "postDataJSON"),
            ("ignore_https_errors", "ignoreHTTPSErrors"),
            ("base_url", "baseURL"),
            ("url", "url"),
            ("json", "json"),
            ("continue_", "continue"),
            ("and_", "and"),
            ("query_selector_all", "$$"),
            ("eval_on_selector", "$eval"),
            ("save_as", "saveAs"),
            ("suggested_filename", "suggestedFilename"),
            ("has_text", "hasText"),
            ("full_page", "fullPage"),
        ]
        for python, javascript in cases:
            with self.subTest(python):
                self.assertEqual(js_name(python), javascript)

    def test_properties_are_read_only_where_python_has_a_property(self):
        cases = [
            ("Page", "url", True),
            ("Page", "title", False),
            ("Page", "keyboard", True),
            ("Locator", "first", True),
            ("Locator", "nth", False),
            ("Download", "suggested_filename", True),
            ("Download", "save_as", False),
            ("ConsoleMessage", "type", True),
            ("Keyboard", "type", False),  # a method there: typing text
            ("Response", "ok", True),
        ]
        for kind, name, expected in cases:
            with self.subTest(f"{kind}.{name}"):
                self.assertEqual(is_property(kind, name), expected)


class ArgumentTest(unittest.TestCase):
    def test_keyword_arguments_become_positions_or_the_options_object(self):
        cases = [
            # kind, method, args, kwargs -> JavaScript name, arguments
            ("Page", "goto", ("https://a.test/",), {}, "goto", ["https://a.test/"]),
            ("Page", "goto", (), {"url": "https://a.test/", "wait_until": "load"},
             "goto", ["https://a.test/", {"waitUntil": "load"}]),
            ("Page", "fill", ("#name", "Bob"), {}, "fill", ["#name", "Bob"]),
            ("Page", "fill", ("#name",), {"value": "Bob", "timeout": 500},
             "fill", ["#name", "Bob", {"timeout": 500}]),
            ("Locator", "fill", ("Bob",), {}, "fill", ["Bob"]),
            ("Page", "click", ("text=Go",), {"timeout": 500, "force": None},
             "click", ["text=Go", {"timeout": 500}]),
            ("Locator", "click", (), {}, "click", []),
            ("Locator", "click", (), {"click_count": 2}, "click", [{"clickCount": 2}]),
            ("Page", "get_by_role", ("button",), {"name": "Send", "exact": True},
             "getByRole", ["button", {"name": "Send", "exact": True}]),
            ("Locator", "filter", (), {"has_text": "Beta"}, "filter", [{"hasText": "Beta"}]),
            ("Page", "wait_for_load_state", (), {"state": "networkidle"},
             "waitForLoadState", ["networkidle"]),
            ("Page", "wait_for_load_state", (), {}, "waitForLoadState", []),
            ("Page", "wait_for_selector", ("#x",), {"state": "visible"},
             "waitForSelector", ["#x", {"state": "visible"}]),
            ("Page", "wait_for_timeout", (), {"timeout": 100}, "waitForTimeout", [100]),
            ("Page", "screenshot", (), {"path": "a.png", "full_page": True},
             "screenshot", [{"path": "a.png", "fullPage": True}]),
            ("Locator", "nth", (1,), {}, "nth", [1]),
            ("Locator", "get_attribute", (), {"name": "href"}, "getAttribute", ["href"]),
            ("Page", "get_attribute", ("a",), {"name": "href", "timeout": 9},
             "getAttribute", ["a", "href", {"timeout": 9}]),
            # Page functions given as text are called; other texts are expressions.
            ("Page", "evaluate", ("x => x * 2", 21), {}, "evaluate", [JsFunction("x => x * 2"), 21]),
            ("Page", "evaluate", ("([a, b]) => a + b", [1, 2]), {},
             "evaluate", [JsFunction("([a, b]) => a + b"), [1, 2]]),
            ("Locator", "evaluate", (" async function (e) { return e.id }",), {},
             "evaluate", [JsFunction(" async function (e) { return e.id }")]),
            ("Page", "evaluate", (), {"expression": "document.title"}, "evaluate", ["document.title"]),
            ("Page", "evaluate", ("functionsCount",), {}, "evaluate", ["functionsCount"]),
            ("Page", "eval_on_selector", ("h1", "e => e.textContent"), {},
             "$eval", ["h1", JsFunction("e => e.textContent")]),
            # Missing parameters before the options are sent as null.
            ("Page", "press", ("#q",), {"delay": 5}, "press", ["#q", None, {"delay": 5}]),
            ("Download", "save_as", ("/tmp/x",), {}, "saveAs", ["/tmp/x"]),
            ("Keyboard", "press", (), {"key": "Enter"}, "press", ["Enter"]),
            ("Mouse", "click", (1, 2), {"button": "right"}, "click", [1, 2, {"button": "right"}]),
            # select_option: values as they are; labels and indexes described.
            ("Locator", "select_option", ("blue",), {}, "selectOption", ["blue"]),
            ("Locator", "select_option", (["a", "b"],), {}, "selectOption", [["a", "b"]]),
            ("Locator", "select_option", (), {"label": "Blue"}, "selectOption", [[{"label": "Blue"}]]),
            ("Page", "select_option", ("#c",), {"index": 2, "timeout": 1},
             "selectOption", ["#c", [{"index": 2}], {"timeout": 1}]),
            # Methods not in the tables pass their arguments as they come.
            ("Page", "bring_to_front", (), {}, "bringToFront", []),
            ("Page", "reload", (), {"wait_until": "commit"}, "reload", [{"waitUntil": "commit"}]),
            # Python's keyword names of parameters JavaScript takes by position.
            ("Page", "add_init_script", (), {"script": "window.a = 1"},
             "addInitScript", ["window.a = 1"]),
            ("Page", "add_init_script", ("window.a = 1",), {}, "addInitScript", ["window.a = 1"]),
            ("BrowserContext", "add_init_script", (), {"path": "init.js"},
             "addInitScript", [{"path": "init.js"}]),
            ("Page", "add_init_script", (), {"script": None, "path": "init.js"},
             "addInitScript", [{"path": "init.js"}]),
            ("BrowserContext", "set_offline", (), {"offline": True}, "setOffline", [True]),
            ("BrowserContext", "set_geolocation", (), {"geolocation": {"latitude": 1}},
             "setGeolocation", [{"latitude": 1}]),
            ("Page", "route_from_har", (), {"har": "a.har", "url": "**/api"},
             "routeFromHAR", ["a.har", {"url": "**/api"}]),
            ("Browser", "start_tracing", (), {"page": None, "path": "t.json"},
             "startTracing", [None, {"path": "t.json"}]),
            ("Response", "header_value", (), {"name": "content-type"},
             "headerValue", ["content-type"]),
            ("ElementHandle", "wait_for_element_state", (), {"state": "visible", "timeout": 5},
             "waitForElementState", ["visible", {"timeout": 5}]),
            ("ElementHandle", "query_selector", (), {"selector": "a"}, "$", ["a"]),
            ("JSHandle", "get_property", (), {"property_name": "length"},
             "getProperty", ["length"]),
            ("Video", "save_as", (), {"path": "v.webm"}, "saveAs", ["v.webm"]),
            ("Locator", "describe", (), {"description": "Send"}, "describe", ["Send"]),
            # A new context's options: JavaScript's names and groups.
            ("Browser", "new_context", (), {"viewport": {"width": 800, "height": 600},
                                            "locale": "de-DE", "user_agent": "UA",
                                            "accept_downloads": True, "bypass_csp": True,
                                            "storage_state": "state.json", "base_url": None},
             "newContext", [{"viewport": {"width": 800, "height": 600}, "locale": "de-DE",
                             "userAgent": "UA", "acceptDownloads": True, "bypassCSP": True,
                             "storageState": "state.json"}]),
            ("Browser", "new_page", (), {"record_video_dir": "videos",
                                         "record_video_size": {"width": 640, "height": 480},
                                         "record_har_path": "a.har"},
             "newPage", [{"recordVideo": {"dir": "videos", "size": {"width": 640, "height": 480}},
                          "recordHar": {"path": "a.har"}}]),
            # Without a folder, Python's Playwright records no video, whatever the size.
            ("Browser", "new_context", (), {"record_video_size": {"width": 640, "height": 480}},
             "newContext", []),
            # A device's description goes in whole; its browser type is not an option.
            ("Browser", "new_context", (), {"no_viewport": True, "is_mobile": True,
                                            "default_browser_type": "webkit"},
             "newContext", [{"viewport": None, "isMobile": True}]),
            ("Browser", "new_context", (), {"no_viewport": False}, "newContext", []),
        ]
        for kind, name, args, kwargs, js, js_args in cases:
            with self.subTest(f"{kind}.{name}{args}{kwargs}"):
                self.assertEqual(map_call(kind, name, args, kwargs), (js, js_args))

    def test_expected_events_have_their_waiters(self):
        predicate = re.compile("x")  # any value stands for a predicate here
        cases = [
            ("download", (), {}, ("waitForEvent", ["download", {}])),
            ("download", (), {"timeout": 5}, ("waitForEvent", ["download", {"timeout": 5}])),
            ("popup", (), {}, ("waitForEvent", ["popup", {}])),
            ("file_chooser", (), {}, ("waitForEvent", ["filechooser", {}])),
            ("console_message", (predicate,), {},
             ("waitForEvent", ["console", {"predicate": predicate}])),
            ("navigation", (), {"url": "**/done", "wait_until": "load"},
             ("waitForNavigation", [{"waitUntil": "load", "url": "**/done"}])),
            ("response", ("**/api",), {"timeout": 1},
             ("waitForResponse", ["**/api", {"timeout": 1}])),
            ("event", ("close",), {}, ("waitForEvent", ["close", {}])),
            ("nothing_such", (), {}, None),
        ]
        for what, args, kwargs, expected in cases:
            with self.subTest(what):
                self.assertEqual(map_expectation(what, args, kwargs), expected)


class HandlerArgumentsTest(unittest.TestCase):
    def test_a_handler_gets_as_many_arguments_as_it_takes(self):
        def route_only(route):
            return (route,)

        def route_and_request(route, request):
            return (route, request)

        def any_number(*args):
            return args

        class Handler:
            def handle(self, route):
                return (route,)

        cases = [
            ("a lambda of the route", lambda route: (route,), ("route",)),
            ("a function of the route", route_only, ("route",)),
            ("a function of both", route_and_request, ("route", "request")),
            ("a lambda of nothing", lambda: (), ()),
            ("a function of any number", any_number, ("route", "request")),
            ("a method of the route", Handler().handle, ("route",)),
            ("a default for the request", lambda route, request=None: (route, request),
             ("route", "request")),
            ("a builtin", max, "route"),
        ]
        for name, function, expected in cases:
            with self.subTest(name):
                got = call_with_arguments_it_takes(function, ["route", "request"])
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
