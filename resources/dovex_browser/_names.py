"""How a call written with Playwright's Python names becomes a JavaScript call.

Methods and keyword arguments are snake_case in Python and camelCase in
JavaScript; a few Python names differ beyond that. Keyword arguments become
the JavaScript options object, except those that name a parameter JavaScript
takes by position. Some Python names are properties where JavaScript has a
method; those are read at once instead of being called.
"""

import re

# Parts of a name that JavaScript writes in capitals ("wait_for_url" is
# "waitForURL", "inner_html" is "innerHTML") when they are not its first part.
_ACRONYMS = {"url", "html", "json", "css", "js", "http", "https", "har", "cdp", "csp"}

_RENAMED = {
    "query_selector": "$",
    "query_selector_all": "$$",
    "eval_on_selector": "$eval",
    "eval_on_selector_all": "$$eval",
}


def js_name(python_name):
    """The JavaScript name of a method, property or option."""
    if python_name in _RENAMED:
        return _RENAMED[python_name]
    # continue_, and_, or_: Python adds the underscore to keep off its keywords.
    parts = python_name.rstrip("_").split("_")
    head, rest = parts[0], parts[1:]
    return head + "".join(part.upper() if part in _ACRONYMS else part.capitalize() for part in rest)


# Python properties, by the class of the object (JavaScript's class name).
PROPERTIES = {
    "Page": {"url", "context", "main_frame", "frames", "keyboard", "mouse", "touchscreen", "video",
             "viewport_size", "workers", "request", "clock"},
    "Frame": {"url", "name", "page", "parent_frame", "child_frames"},
    "Locator": {"first", "last", "page", "content_frame"},
    "FrameLocator": {"first", "last", "owner"},
    "BrowserContext": {"pages", "browser", "request", "tracing", "clock", "service_workers",
                       "background_pages"},
    "Browser": {"contexts", "version", "browser_type"},
    "Download": {"url", "suggested_filename", "page"},
    "Request": {"url", "method", "headers", "post_data", "post_data_json", "post_data_buffer",
                "resource_type", "frame", "redirected_from", "redirected_to", "failure", "timing",
                "service_worker"},
    "Response": {"url", "status", "status_text", "ok", "headers", "request", "frame",
                 "from_service_worker"},
    "ConsoleMessage": {"type", "text", "args", "location", "page"},
    "Dialog": {"type", "message", "default_value", "page"},
    "FileChooser": {"page", "element"},
    "Route": {"request"},
    "WebSocket": {"url"},
    "Worker": {"url"},
    "APIResponse": {"url", "status", "status_text", "ok", "headers", "headers_array"},
}


def is_property(kind, python_name):
    return python_name in PROPERTIES.get(kind, ())


# Parameters that JavaScript takes by position, by method. Each is a tuple of
# the Python names it goes by. Actions on an element that Page and Frame take
# with a selector first.
_ELEMENT_ACTIONS = {
    "click": (), "dblclick": (), "hover": (), "tap": (), "focus": (), "check": (),
    "uncheck": (), "set_checked": (("checked",),), "fill": (("value",),),
    "type": (("text",),), "press": (("key",),), "select_option": (("value",),),
    "set_input_files": (("files",),), "inner_text": (), "inner_html": (),
    "text_content": (), "input_value": (), "get_attribute": (("name",),), "is_visible": (),
    "is_hidden": (), "is_enabled": (), "is_disabled": (), "is_editable": (), "is_checked": (),
    "dispatch_event": (("type",), ("event_init",)),
}

_SELECTOR = ("selector",)
_EXPRESSION = (("expression",), ("arg",))
_TEXT = (("text",),)

# Methods of pages and frames beyond the element actions.
_PAGE_METHODS = {
    "goto": (("url",),), "wait_for_load_state": (("state",),), "wait_for_url": (("url",),),
    "wait_for_timeout": (("timeout",),), "wait_for_selector": (_SELECTOR,),
    "wait_for_function": _EXPRESSION,
    "set_content": (("html",),), "query_selector": (_SELECTOR,),
    "query_selector_all": (_SELECTOR,),
    "eval_on_selector": (_SELECTOR,) + _EXPRESSION, "eval_on_selector_all": (_SELECTOR,) + _EXPRESSION,
    "drag_and_drop": (("source",), ("target",)), "expose_function": (("name",), ("callback",)),
    "expose_binding": (("name",), ("callback",)), "set_viewport_size": (("viewport_size",),),
    "set_extra_http_headers": (("headers",),), "route": (("url",), ("handler",)),
    "unroute": (("url",), ("handler",)), "set_default_timeout": (("timeout",),),
    "set_default_navigation_timeout": (("timeout",),), "frame_locator": (_SELECTOR,),
    "route_from_har": (("har",),), "add_locator_handler": (("locator",), ("handler",)),
    "remove_locator_handler": (("locator",),),
}

# Methods that pages, frames, locators and frame locators share.
_FINDERS = {
    "locator": (("selector", "selector_or_locator"),), "get_by_role": (("role",),),
    "get_by_text": _TEXT, "get_by_label": _TEXT, "get_by_placeholder": _TEXT,
    "get_by_alt_text": _TEXT, "get_by_title": _TEXT, "get_by_test_id": (("test_id",),),
    "frame_locator": (_SELECTOR,), "evaluate": _EXPRESSION, "evaluate_handle": _EXPRESSION,
}

# Locators' methods, and element handles' (which take their selector first
# where they take one).
_LOCATOR_METHODS = {
    "nth": (("index",),), "drag_to": (("target",),), "evaluate_all": _EXPRESSION,
    "and_": (("locator",),), "or_": (("locator",),), "press_sequentially": _TEXT,
    "describe": (("description",),), "wait_for_element_state": (("state",),),
    "wait_for_selector": (_SELECTOR,), "query_selector": (_SELECTOR,),
    "query_selector_all": (_SELECTOR,), "eval_on_selector": (_SELECTOR,) + _EXPRESSION,
    "eval_on_selector_all": (_SELECTOR,) + _EXPRESSION, "get_property": (("property_name",),),
}

_HEADER_VALUE = {"header_value": (("name",),), "header_values": (("name",),)}

_OTHER_METHODS = {
    "Keyboard": {"press": (("key",),), "type": _TEXT, "down": (("key",),), "up": (("key",),),
                 "insert_text": _TEXT},
    "Mouse": {"click": (("x",), ("y",)), "dblclick": (("x",), ("y",)), "move": (("x",), ("y",)),
              "wheel": (("delta_x",), ("delta_y",))},
    "Download": {"save_as": (("path",),)},
    "Video": {"save_as": (("path",),)},
    "Touchscreen": {"tap": (("x",), ("y",))},
    "Request": _HEADER_VALUE,
    "Response": _HEADER_VALUE,
    "APIResponse": _HEADER_VALUE,
    "JSHandle": {"evaluate": _EXPRESSION, "evaluate_handle": _EXPRESSION,
                 "get_property": (("property_name",),)},
    "Worker": {"evaluate": _EXPRESSION, "evaluate_handle": _EXPRESSION},
    "Dialog": {"accept": (("prompt_text",),)},
    "Route": {"abort": (("error_code",),)},
    "FileChooser": {"set_files": (("files",),)},
    "BrowserContext": {"add_cookies": (("cookies",),), "cookies": (("urls",),),
                       "grant_permissions": (("permissions",),),
                       "set_default_timeout": (("timeout",),),
                       "set_default_navigation_timeout": (("timeout",),),
                       "set_extra_http_headers": (("headers",),),
                       "route": (("url",), ("handler",)), "unroute": (("url",), ("handler",)),
                       "route_from_har": (("har",),), "set_geolocation": (("geolocation",),),
                       "set_offline": (("offline",),),
                       "expose_function": (("name",), ("callback",)),
                       "expose_binding": (("name",), ("callback",)),
                       "new_cdp_session": (("page",),)},
    "Browser": {"start_tracing": (("page",),)},
}

_PAGE_KINDS = {"Page", "Frame"}
_ELEMENT_KINDS = {"Locator", "ElementHandle"}


def positional_parameters(kind, python_name):
    """The parameters the JavaScript method takes by position, or None when
    the method is not known (its arguments are then passed as they come)."""
    if kind in _PAGE_KINDS:
        if python_name in _ELEMENT_ACTIONS:
            return (_SELECTOR,) + _ELEMENT_ACTIONS[python_name]
        if python_name in _PAGE_METHODS:
            return _PAGE_METHODS[python_name]
        return _FINDERS.get(python_name)
    if kind in _ELEMENT_KINDS:
        for table in (_ELEMENT_ACTIONS, _LOCATOR_METHODS, _FINDERS):
            if python_name in table:
                return table[python_name]
        return None
    if kind == "FrameLocator":
        return _FINDERS.get(python_name)
    return _OTHER_METHODS.get(kind, {}).get(python_name)


def _select_option_values(value, kwargs):
    """select_option's choices as JavaScript takes them: a value or a list of
    values as they are, or descriptions by value, label and index."""
    described = {key: kwargs.pop(key) for key in ("index", "label", "element") if key in kwargs}
    described = {key: choice for key, choice in described.items() if choice is not None}
    if not described:
        return value

    def as_list(choice):
        return list(choice) if isinstance(choice, (list, tuple)) else [choice]

    choices = []
    if value is not None:
        choices += [{"value": one} for one in as_list(value)]
    for key in ("index", "label"):
        if key in described:
            choices += [{key: one} for one in as_list(described[key])]
    if "element" in described:
        choices += as_list(described["element"])
    return choices


class JsFunction:
    """A page function given as text ("(x) => x * 2"): the browser calls it
    with the argument instead of evaluating the text as an expression."""

    __slots__ = ("source",)

    def __init__(self, source):
        self.source = source

    def __eq__(self, other):
        return isinstance(other, JsFunction) and other.source == self.source

    def __repr__(self):
        return f"JsFunction({self.source!r})"


_FUNCTION_TEXT = re.compile(
    r"^\s*(async\s+)?(function\b|\([^)]*\)\s*=>|[A-Za-z_$][\w$]*\s*=>)", re.DOTALL)

# Where the page function stands among the arguments of the methods taking one.
_PAGE_FUNCTION_AT = {"evaluate": 0, "evaluate_handle": 0, "evaluate_all": 0,
                     "wait_for_function": 0, "eval_on_selector": 1, "eval_on_selector_all": 1}


def looks_like_function(text):
    return bool(_FUNCTION_TEXT.match(text))


# Python's options of a new context (Browser.new_context and new_page,
# BrowserType.launch_persistent_context) that JavaScript groups in objects of
# their own: the key of the object and its member.
_GROUPED_CONTEXT_OPTIONS = {
    "record_video_dir": ("recordVideo", "dir"), "record_video_size": ("recordVideo", "size"),
    "record_har_path": ("recordHar", "path"), "record_har_omit_content": ("recordHar", "omitContent"),
    "record_har_url_filter": ("recordHar", "urlFilter"), "record_har_mode": ("recordHar", "mode"),
    "record_har_content": ("recordHar", "content"),
}

CONTEXT_OPTION_METHODS = {("Browser", "new_context"), ("Browser", "new_page")}


def context_options(kwargs):
    """A new context's options in JavaScript's form, from Python's keyword
    arguments (whose None values mean "not given")."""
    options = {}
    for key, value in kwargs.items():
        if value is None or key == "default_browser_type":  # the device's, not an option
            continue
        if key == "record_video_size" and kwargs.get("record_video_dir") is None:
            # Playwright's Python records video only into a folder it is given;
            # a size alone asks for none (JavaScript would record it anyway).
            continue
        if key in _GROUPED_CONTEXT_OPTIONS:
            group, member = _GROUPED_CONTEXT_OPTIONS[key]
            options.setdefault(group, {})[member] = value
        elif key == "no_viewport":
            if value:
                options["viewport"] = None  # sent as null: no fixed viewport at all
        else:
            options[js_name(key)] = value
    return options


def _init_script(args, kwargs):
    """add_init_script(script=None, path=None): the script's text, or the
    file that holds it."""
    script = args[0] if args else kwargs.pop("script", None)
    path = args[1] if len(args) > 1 else kwargs.pop("path", None)
    if path is not None:
        return [{"path": path}]
    if script is None:
        raise TypeError("add_init_script() needs a script or a path")
    return [script]


def map_call(kind, python_name, args, kwargs):
    """The JavaScript method name and its arguments for a Python call.

    Keyword arguments whose value is None are left out: Python's None stands
    for "not given" there. Keyword arguments that name a positional
    parameter take its place; the rest form the options object, last."""
    if (kind, python_name) in CONTEXT_OPTION_METHODS:
        options = context_options(kwargs)
        return js_name(python_name), list(args) + ([options] if options else [])
    kwargs = {key: value for key, value in kwargs.items() if value is not None}
    if python_name == "add_init_script" and kind in ("Page", "BrowserContext"):
        return "addInitScript", _init_script(args, kwargs)
    args = list(args)
    parameters = positional_parameters(kind, python_name)
    if parameters is None:
        positional = args
    else:
        positional = []
        for index, names in enumerate(parameters):
            if index < len(args):
                positional.append(args[index])
                continue
            given = [name for name in names if name in kwargs]
            positional.append(kwargs.pop(given[0]) if given else None)
        positional += args[len(parameters):]
        # Missing parameters at the end are left out, not sent as null.
        while positional and positional[-1] is None and len(positional) > len(args):
            positional.pop()
    if python_name == "select_option":
        selector_first = kind in _PAGE_KINDS
        at = 1 if selector_first else 0
        while len(positional) <= at:
            positional.append(None)
        positional[at] = _select_option_values(positional[at], kwargs)
    at = _PAGE_FUNCTION_AT.get(python_name)
    if at is not None and at < len(positional) and isinstance(positional[at], str) \
            and looks_like_function(positional[at]):
        positional[at] = JsFunction(positional[at])
    if kwargs:
        if parameters is not None:
            positional += [None] * (len(parameters) - len(positional))
        positional.append({js_name(key): value for key, value in kwargs.items()})
    return js_name(python_name), positional


# The events that the expect_* context managers wait for, by the name after
# "expect_"; navigation, request and response have waiters of their own.
EXPECTED_EVENTS = {
    "download": "download", "popup": "popup", "file_chooser": "filechooser",
    "console_message": "console", "request_finished": "requestfinished",
    "websocket": "websocket", "worker": "worker", "page": "page", "dialog": "dialog",
}


def map_expectation(what, args, kwargs):
    """The JavaScript waiter for page.expect_<what>(...): its method name and
    arguments. None when there is no such waiter."""
    kwargs = {key: value for key, value in kwargs.items() if value is not None}
    options = {js_name(key): value for key, value in kwargs.items() if key not in ("url", "url_or_predicate", "event")}
    if what == "navigation":
        if "url" in kwargs:
            options["url"] = kwargs["url"]
        return "waitForNavigation", [options]
    if what in ("request", "response"):
        target = args[0] if args else kwargs.get("url_or_predicate")
        return "waitFor" + what.capitalize(), [target, options]
    if what == "event":
        event = args[0] if args else kwargs.get("event")
        if len(args) > 1:
            options["predicate"] = args[1]
        return "waitForEvent", [event, options]
    if what in EXPECTED_EVENTS:
        if args:
            options["predicate"] = args[0]
        return "waitForEvent", [EXPECTED_EVENTS[what], options]
    return None
