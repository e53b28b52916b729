"""Writes environment.json: what the shipped interpreter offers scripts.

Run with the shipped interpreter at build time:
    python3 probe_environment.py <environment.json>

For each library that scripts are told they may use, in that order, it
records whether the library imports and its version, each probed in an
interpreter of its own (a library that cannot load must not take the others
down with it); and for each locale scripts are told about, whether a run can
set it. Nothing is assumed: a library counts only when it imports, a locale
only when setlocale takes it.
"""

import concurrent.futures
import json
import os
import platform
import subprocess
import sys

# The libraries scripts are told about: the name they are told, the module a
# script imports, and the distribution whose version is recorded when the
# module does not carry one.
LIBRARIES = [
    ("openpyxl", "openpyxl", "openpyxl"),
    ("python-docx", "docx", "python-docx"),
    ("python-pptx", "pptx", "python-pptx"),
    ("PyPDF2", "PyPDF2", "PyPDF2"),
    ("pypdf", "pypdf", "pypdf"),
    ("reportlab", "reportlab", "reportlab"),
    ("jinja2", "jinja2", "Jinja2"),
    ("xlsxwriter", "xlsxwriter", "XlsxWriter"),
    ("pandas", "pandas", "pandas"),
    ("numpy", "numpy", "numpy"),
    ("Pillow", "PIL", "Pillow"),
    ("OpenCV (cv2)", "cv2", "opencv-python"),
    ("matplotlib", "matplotlib", "matplotlib"),
    ("chardet", "chardet", "chardet"),
    ("beautifulsoup4 (bs4)", "bs4", "beautifulsoup4"),
    ("geopy", "geopy", "geopy"),
    ("folium", "folium", "folium"),
    ("shapely", "shapely", "Shapely"),
    ("ezdxf", "ezdxf", "ezdxf"),
    ("pyyaml", "yaml", "PyYAML"),
    ("lxml", "lxml", "lxml"),
    ("requests", "requests", "requests"),
    ("tqdm", "tqdm", "tqdm"),
    ("qrcode", "qrcode", "qrcode"),
    ("python-barcode", "barcode", "python-barcode"),
    ("jaconv", "jaconv", "jaconv"),
    ("pywin32 (win32com, win32api)", "win32com", "pywin32"),
    ("playwright", "playwright.sync_api", "playwright"),
    ("playwright-stealth", "playwright_stealth", "playwright-stealth"),
]

# The locales scripts are told about: scripts written for Japanese machines
# set this one.
LOCALES = ["ja_JP.UTF-8"]

# Printed by the probing interpreter: the module's version, or nothing.
_PROBE = """
import importlib, importlib.metadata, sys
module = importlib.import_module(sys.argv[1])
top = importlib.import_module(sys.argv[1].split(".")[0])
# Some packages are built without their version ("unknown", "0.0.0"): none is known then.
unknown = (None, "", "unknown", "0.0.0")
version = getattr(module, "__version__", None) or getattr(top, "__version__", None)
if not isinstance(version, str) or version in unknown:
    try:
        version = importlib.metadata.version(sys.argv[2])
    except importlib.metadata.PackageNotFoundError:
        version = None
print("" if version in unknown else version)
"""


def probe(entry):
    name, module, distribution = entry
    try:
        done = subprocess.run([sys.executable, "-c", _PROBE, module, distribution],
                              capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        imports = done.returncode == 0
        version = (done.stdout.strip() or None) if imports else None
    except subprocess.TimeoutExpired:
        imports, version = False, None
    return {"name": name, "module": module, "imports": imports, "version": version}


_SET_LOCALE = "import locale, sys; locale.setlocale(locale.LC_ALL, sys.argv[1])"


def probe_locale(name):
    done = subprocess.run([sys.executable, "-c", _SET_LOCALE, name], capture_output=True,
                          timeout=60, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    return {"name": name, "available": done.returncode == 0}


def main():
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        libraries = list(pool.map(probe, LIBRARIES))
    environment = {"python": platform.python_version(), "libraries": libraries,
                   "locales": [probe_locale(name) for name in LOCALES]}
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        json.dump(environment, out, indent=2, ensure_ascii=False)
        out.write("\n")


if __name__ == "__main__":
    main()
