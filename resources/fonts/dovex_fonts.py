"""Windows font family names for matplotlib.

Scripts written on Windows set families such as "MS Gothic" or "Arial".
fontconfig answers those names with installed fonts (Debian's configuration
for the Western ones, the environment's fonts.conf for the Japanese ones), but
matplotlib never asks fontconfig: it knows only the names inside the font
files, so it warns and falls back to a font without Japanese characters.

Imported at every start of the interpreter (dovex_fonts.pth), this module only
waits for matplotlib's font manager to be imported; then each of those names
that matplotlib does not know becomes another name of the fonts fontconfig
picks for it.
"""

import os
import sys

_FONT_MANAGER = "matplotlib.font_manager"

# Western names that Debian's own fontconfig rules map; the Japanese ones are
# the aliases of the environment's fonts.conf.
_WESTERN_NAMES = (
    "Arial",
    "Times New Roman",
    "Courier New",
    "Calibri",
    "Cambria",
    "Segoe UI",
    "Tahoma",
    "Verdana",
    "Georgia",
    "Consolas",
)


def _alias_names():
    """The Windows names to answer: the aliases in the environment's
    fonts.conf (the file runs point fontconfig at), then the Western ones."""
    names = []
    try:
        import xml.etree.ElementTree as ElementTree

        root = ElementTree.parse(os.path.join(sys.prefix, "fonts.conf")).getroot()
        for alias in root.iter("alias"):
            family = alias.find("family")
            if family is not None and family.text:
                names.append(family.text.strip())
    except (OSError, SyntaxError):
        pass
    return names + [name for name in _WESTERN_NAMES if name not in names]


class _Fontconfig:
    """The family and file fontconfig matches for a family name."""

    def __init__(self):
        import ctypes

        self._ctypes = ctypes
        lib = ctypes.CDLL("libfontconfig.so.1")
        lib.FcPatternCreate.restype = ctypes.c_void_p
        lib.FcPatternAddString.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        lib.FcConfigSubstitute.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        lib.FcDefaultSubstitute.argtypes = [ctypes.c_void_p]
        lib.FcFontMatch.restype = ctypes.c_void_p
        lib.FcFontMatch.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        lib.FcPatternGetString.argtypes = [
            ctypes.c_void_p,
            ctypes.c_char_p,
            ctypes.c_int,
            ctypes.POINTER(ctypes.c_char_p),
        ]
        lib.FcPatternDestroy.argtypes = [ctypes.c_void_p]
        self._lib = lib

    def match(self, family):
        ctypes, lib = self._ctypes, self._lib
        pattern = lib.FcPatternCreate()
        if not pattern:
            return None
        try:
            lib.FcPatternAddString(pattern, b"family", family.encode("utf-8"))
            lib.FcConfigSubstitute(None, pattern, 0)  # FcMatchPattern
            lib.FcDefaultSubstitute(pattern)
            result = ctypes.c_int()
            found = lib.FcFontMatch(None, pattern, ctypes.byref(result))
        finally:
            lib.FcPatternDestroy(pattern)
        if not found:
            return None
        try:
            values = []
            for key in (b"family", b"file"):
                value = ctypes.c_char_p()
                if lib.FcPatternGetString(found, key, 0, ctypes.byref(value)) != 0:
                    return None
                values.append(value.value.decode("utf-8", "replace"))
            return tuple(values)
        finally:
            lib.FcPatternDestroy(found)


def add_aliases(font_manager):
    """Gives matplotlib's fonts the Windows names fontconfig maps to them."""
    import dataclasses

    manager = font_manager.fontManager
    by_family, by_file = {}, {}
    for entry in manager.ttflist:
        by_family.setdefault(entry.name, []).append(entry)
        by_file.setdefault(entry.fname, []).append(entry)
    wanted = [name for name in _alias_names() if name not in by_family]
    if not wanted:
        return
    fontconfig = _Fontconfig()
    for name in wanted:
        found = fontconfig.match(name)
        if found is None:
            continue
        family, file = found
        # Every weight and style of the family, else the one file matched.
        entries = by_family.get(family) or by_file.get(file) or []
        manager.ttflist.extend(dataclasses.replace(entry, name=name) for entry in entries)


class _AfterFontManager:
    """Runs add_aliases once matplotlib's font manager has been loaded."""

    def find_spec(self, name, path=None, target=None):
        if name != _FONT_MANAGER:
            return None
        sys.meta_path.remove(self)
        import importlib.util

        spec = importlib.util.find_spec(name)
        if spec is None or spec.loader is None or not hasattr(spec.loader, "exec_module"):
            return spec
        load = spec.loader.exec_module

        def load_then_alias(module):
            load(module)
            try:
                add_aliases(module)
            except Exception:  # never let the names break matplotlib itself
                pass

        spec.loader.exec_module = load_then_alias
        return spec


if _FONT_MANAGER not in sys.modules:
    sys.meta_path.insert(0, _AfterFontManager())
