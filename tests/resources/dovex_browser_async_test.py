"""How playwright.async_api's objects answer Playwright's async names, over a
connection that records the requests it is given and answers them itself.

Run with the shipped interpreter (CTest does), as the other tests here.
"""

import asyncio
import threading
import unittest

from dovex_browser._async import AsyncHandle, expect
from dovex_browser._objects import Handle


class Kind:
    """An answer that is a browser object of this kind."""

    def __init__(self, name):
        self.name = name


class RecordingConnection:
    """Answers each call with what `answers` holds for the method (a Kind: a
    new handle of that kind), and calls back any function it is given
    with `callback_args`, on a thread of its own as the helper's callbacks
    come."""

    def __init__(self, answers=None, callback_args=()):
        self.calls = []
        self.answers = answers or {}
        self.callback_args = callback_args
        self.callback_results = []
        self.threads = set()

    def request(self, message):
        self.threads.add(threading.get_ident())
        name, args = message["name"], message["args"]
        self.calls.append((name, args))
        for arg in args:
            if callable(arg):
                caller = threading.Thread(
                    target=lambda: self.callback_results.append(arg(*self.callback_args)))
                caller.start()
                caller.join()
        answer = self.answers.get(name)
        if isinstance(answer, Kind):
            return Handle(self, len(self.calls), answer.name)
        return answer

    def release(self, handle):
        pass

    def to_wire(self, value):
        """As the real connection sends them, except that functions stay
        functions, for the test to call."""
        if isinstance(value, Handle):
            return {"$handle": value._handle}
        if isinstance(value, (list, tuple)):
            return [self.to_wire(item) for item in value]
        if isinstance(value, dict):
            return {key: self.to_wire(item) for key, item in value.items()}
        return value


class AsyncNamesTest(unittest.TestCase):
    def run_async(self, body):
        return asyncio.run(body())

    def test_coroutines_plain_calls_properties_and_names_not_offered(self):
        connection = RecordingConnection(
            answers={"locator": Kind("Locator"), "url": "https://a.test/", "innerText": "Hello"})

        async def body():
            page = AsyncHandle(Handle(connection, 1, "Page"), asyncio.get_running_loop())
            locator = page.locator("#a")  # a plain call in the async API
            self.assertIsInstance(locator, AsyncHandle)
            self.assertEqual(locator._kind, "Locator")
            self.assertEqual(page.url, "https://a.test/")  # a property
            clicked = locator.click(timeout=5)
            self.assertTrue(asyncio.iscoroutine(clicked))
            await clicked
            self.assertEqual(await page.inner_text("#a"), "Hello")
            with self.assertRaises(NotImplementedError) as raised:
                page.no_such_method
            self.assertIn("Page.no_such_method", str(raised.exception))
            return connection.threads

        threads = self.run_async(body)
        self.assertEqual(connection.calls, [
            ("locator", ["#a"]), ("url", []), ("click", [{"timeout": 5}]),
            ("innerText", ["#a"])])
        # The coroutines' calls ran off the loop's thread, so the loop stayed free.
        self.assertGreater(len(threads), 1)

    def test_handlers_run_on_the_loop_with_the_arguments_they_take(self):
        connection = RecordingConnection()
        route = Handle(connection, 7, "Route")
        request = Handle(connection, 8, "Request")
        connection.callback_args = (route, request)
        seen = []

        async def body():
            loop = asyncio.get_running_loop()
            page = AsyncHandle(Handle(connection, 1, "Page"), loop)

            async def one(route):
                seen.append(("one", route._kind, threading.current_thread() is loop_thread))

            def two(route, request):
                seen.append(("two", route._kind, request._kind))

            loop_thread = threading.current_thread()
            await page.route("**/*", one)
            await page.route("**/*", two)

        self.run_async(body)
        self.assertEqual(seen, [("one", "Route", True), ("two", "Route", "Request")])

    def test_expect_is_awaited_and_names_what_it_does_not_offer(self):
        connection = RecordingConnection(answers={"allTextContents": ["Done"], "count": 1})

        async def body():
            locator = AsyncHandle(Handle(connection, 1, "Locator"), asyncio.get_running_loop())
            await expect(locator).to_have_text("Done")
            with self.assertRaises(AssertionError):
                await expect(locator).not_to_have_text("Done", timeout=0)
            with self.assertRaises(NotImplementedError) as raised:
                expect(locator).to_have_no_such_thing
            self.assertIn("to_have_no_such_thing", str(raised.exception))

        self.run_async(body)


if __name__ == "__main__":
    unittest.main()
