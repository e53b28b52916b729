"""expect(...): the assertions that Playwright's recorder writes.

Each assertion reads the page again and again until it holds or its time
(5 seconds unless told otherwise) has passed, then raises AssertionError.
`expect(x).not_to_...` waits for the opposite.
"""

import re
import time

from ._errors import Error

_POLL_SECONDS = 0.1


def _normalized(text):
    return re.sub(r"\s+", " ", text or "").strip()


def _matches(expected, actual, *, contains=False, ignore_case=False, normalize=True):
    """Strings compare after white space is folded (as text on a page reads);
    patterns are searched for."""
    if actual is None:
        return False
    if isinstance(expected, re.Pattern):
        if ignore_case and not expected.flags & re.IGNORECASE:
            expected = re.compile(expected.pattern, expected.flags | re.IGNORECASE)
        return expected.search(actual) is not None
    wanted = _normalized(expected) if normalize else expected
    got = _normalized(actual) if normalize else actual
    if ignore_case:
        wanted, got = wanted.lower(), got.lower()
    return wanted in got if contains else wanted == got


class _Assertions:
    default_timeout = 5000

    def __init__(self, actual, message, negated=False):
        self._actual = actual
        self._message = message
        self._negated = negated

    def __getattr__(self, name):
        # not_to_be_visible() is to_be_visible() with the outcome reversed.
        if name.startswith("not_to_"):
            method = getattr(type(self), name[len("not_"):], None)
            if method is not None:
                opposite = type(self)(self._actual, self._message, not self._negated)
                return method.__get__(opposite)
        raise AttributeError(f"{type(self).__name__} has no assertion {name}")

    @property
    def not_(self):
        return type(self)(self._actual, self._message, not self._negated)

    def _wait(self, read, holds, what, timeout):
        """Polls `read()` until `holds(value)` is what the assertion wants."""
        limit = self.default_timeout if timeout is None else timeout
        deadline = time.monotonic() + limit / 1000
        while True:
            value = read()
            if bool(holds(value)) != self._negated:
                return
            if time.monotonic() >= deadline:
                break
            time.sleep(_POLL_SECONDS)
        expectation = ("not " if self._negated else "") + what
        text = self._message or f"{self._describe()} expected {expectation}"
        raise AssertionError(f"{text}\nActual value: {value!r}\nWaited {limit} ms")

    def _describe(self):
        return "Value"


class PageAssertions(_Assertions):
    def _describe(self):
        return "Page"

    def to_have_url(self, url_or_reg_exp, *, ignore_case=None, timeout=None):
        self._wait(lambda: self._actual.url,
                   lambda url: _matches(url_or_reg_exp, url, ignore_case=bool(ignore_case),
                                        normalize=False),
                   f"to have URL {url_or_reg_exp!r}", timeout)

    def to_have_title(self, title_or_reg_exp, *, timeout=None):
        self._wait(self._actual.title, lambda title: _matches(title_or_reg_exp, title),
                   f"to have title {title_or_reg_exp!r}", timeout)


class LocatorAssertions(_Assertions):
    def _describe(self):
        return "Locator"

    def _one(self, read):
        """read(locator) of the one element the locator finds; None while it
        finds none. Finding more than one is Playwright's strict-mode error."""
        def reader():
            if self._actual.count() == 0:
                return None
            try:
                return read(self._actual)
            except Error:
                if self._actual.count() == 0:  # gone in between
                    return None
                raise
        return reader

    def _texts(self, use_inner_text):
        if use_inner_text:
            return self._actual.all_inner_texts
        return self._actual.all_text_contents

    def to_be_visible(self, *, visible=True, timeout=None):
        self._wait(self._actual.is_visible, lambda shown: shown == visible,
                   "to be visible" if visible else "to be hidden", timeout)

    def to_be_hidden(self, *, timeout=None):
        self._wait(self._actual.is_hidden, lambda hidden: hidden, "to be hidden", timeout)

    def to_be_attached(self, *, attached=True, timeout=None):
        self._wait(self._actual.count, lambda count: (count > 0) == attached,
                   "to be attached" if attached else "to be detached", timeout)

    def to_be_checked(self, *, checked=True, timeout=None):
        self._wait(self._one(lambda element: element.is_checked(timeout=1000)),
                   lambda state: state is not None and state == checked,
                   "to be checked" if checked else "to be unchecked", timeout)

    def to_be_enabled(self, *, enabled=True, timeout=None):
        self._wait(self._one(lambda element: element.is_enabled(timeout=1000)),
                   lambda state: state is not None and state == enabled,
                   "to be enabled" if enabled else "to be disabled", timeout)

    def to_be_disabled(self, *, timeout=None):
        self._wait(self._one(lambda element: element.is_disabled(timeout=1000)),
                   lambda state: bool(state), "to be disabled", timeout)

    def to_be_editable(self, *, editable=True, timeout=None):
        self._wait(self._one(lambda element: element.is_editable(timeout=1000)),
                   lambda state: state is not None and state == editable,
                   "to be editable" if editable else "to be read-only", timeout)

    def to_be_empty(self, *, timeout=None):
        read = self._one(lambda element: element.evaluate(
            "e => ('value' in e && e.tagName !== 'BUTTON') ? e.value : e.textContent"))
        self._wait(read, lambda text: text is not None and _normalized(text) == "",
                   "to be empty", timeout)

    def to_be_focused(self, *, timeout=None):
        read = self._one(lambda element: element.evaluate("e => e === document.activeElement"))
        self._wait(read, lambda focused: bool(focused), "to be focused", timeout)

    def to_have_text(self, expected, *, use_inner_text=None, ignore_case=None, timeout=None):
        self._text_assertion(expected, False, use_inner_text, ignore_case, timeout)

    def to_contain_text(self, expected, *, use_inner_text=None, ignore_case=None, timeout=None):
        self._text_assertion(expected, True, use_inner_text, ignore_case, timeout)

    def _text_assertion(self, expected, contains, use_inner_text, ignore_case, timeout):
        read = self._texts(bool(use_inner_text))
        verb = "to contain text" if contains else "to have text"
        if isinstance(expected, (list, tuple)):
            def holds(texts):
                return len(texts) == len(expected) and all(
                    _matches(want, got, contains=contains, ignore_case=bool(ignore_case))
                    for want, got in zip(expected, texts))
            self._wait(read, holds, f"{verb} {list(expected)!r}", timeout)
            return

        def holds_one(texts):
            if len(texts) > 1 and not contains:
                raise Error(f"strict mode violation: the locator resolved to {len(texts)} elements")
            return any(_matches(expected, text, contains=contains, ignore_case=bool(ignore_case))
                       for text in texts)
        self._wait(read, holds_one, f"{verb} {expected!r}", timeout)

    def to_have_value(self, value, *, timeout=None):
        self._wait(self._one(lambda element: element.input_value(timeout=1000)),
                   lambda got: _matches(value, got, normalize=False), f"to have value {value!r}",
                   timeout)

    def to_have_values(self, values, *, timeout=None):
        read = self._one(lambda element: element.evaluate(
            "e => Array.from(e.selectedOptions || [], option => option.value)"))

        def holds(got):
            return got is not None and len(got) == len(values) and all(
                _matches(want, one, normalize=False) for want, one in zip(values, got))
        self._wait(read, holds, f"to have values {list(values)!r}", timeout)

    def to_have_attribute(self, name, value, *, ignore_case=None, timeout=None):
        self._wait(self._one(lambda element: element.get_attribute(name, timeout=1000)),
                   lambda got: _matches(value, got, ignore_case=bool(ignore_case), normalize=False),
                   f"to have attribute {name}={value!r}", timeout)

    def to_have_id(self, id, *, timeout=None):  # noqa: A002 - Playwright's name
        self.to_have_attribute("id", id, timeout=timeout)

    def to_have_class(self, expected, *, timeout=None):
        self._wait(self._one(lambda element: element.get_attribute("class", timeout=1000)),
                   lambda got: _matches(expected, got), f"to have class {expected!r}", timeout)

    def to_have_css(self, name, value, *, timeout=None):
        read = self._one(lambda element: element.evaluate(
            "(e, name) => getComputedStyle(e).getPropertyValue(name)", name))
        self._wait(read, lambda got: _matches(value, got, normalize=False),
                   f"to have CSS {name}={value!r}", timeout)

    def to_have_count(self, count, *, timeout=None):
        self._wait(self._actual.count, lambda got: got == count, f"to have count {count}", timeout)


def expect(actual, message=None):
    """Assertions about a page or a locator, as Playwright's expect() offers."""
    kind = getattr(actual, "_kind", None)
    if kind == "Page":
        return PageAssertions(actual, message)
    if kind in ("Locator", "FrameLocator"):
        return LocatorAssertions(actual, message)
    raise TypeError(f"expect() takes a page or a locator, not {type(actual).__name__}")


def _set_options(timeout=None):
    if timeout is not None:
        _Assertions.default_timeout = timeout


expect.set_options = _set_options
