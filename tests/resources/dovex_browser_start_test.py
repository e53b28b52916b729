"""What a browser script waits for before its helper starts.

Run with the shipped interpreter (CTest does):
    build/resources/python/bin/python3 -m unittest discover -s tests/resources -p '*_test.py'
"""

import importlib.util
import subprocess
import sys
import textwrap
import unittest
from pathlib import Path

import dovex_browser

# What the client needs only once the helper is starting.
LOADED_LATER = {"dovex_browser._connection", "json", "inspect", "pathlib", "tempfile", "shutil",
                "queue", "datetime", "base64"}


def python(code):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, check=False, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout


class ImportTest(unittest.TestCase):
    def test_importing_the_client_leaves_the_rest_until_the_helper_starts(self):
        for statement in ["import dovex_browser", "from dovex_browser import open_browser",
                          "from playwright.sync_api import sync_playwright, expect"]:
            with self.subTest(statement):
                loaded = python(f"""
                    import sys
                    {statement}
                    print(" ".join(sorted(sys.modules)))
                """).split()
                self.assertEqual(LOADED_LATER.intersection(loaded), set())

    def test_names_loaded_on_demand_are_the_same_objects(self):
        out = python("""
            import dovex_browser, playwright
            from dovex_browser import expect
            from dovex_browser._expect import expect as defined
            from playwright.sync_api import expect as through_playwright
            print(expect is defined is through_playwright)
            print(playwright.driver_version == dovex_browser.driver_version())
            from dovex_browser import *
            print(callable(open_browser) and expect is defined)
            for module, name in ((dovex_browser, "nothing"), (playwright, "nothing")):
                try:
                    getattr(module, name)
                except AttributeError:
                    print("AttributeError")
        """)
        self.assertEqual(out.split(), ["True", "True", "True", "AttributeError", "AttributeError"])

    def test_the_helper_starts_before_the_connection_loads(self):
        # Popen records which parts of the client were loaded when the helper
        # started; the helper then ends with its input.
        out = python("""
            import subprocess, sys
            real_popen = subprocess.Popen
            loaded = []
            def popen(*args, **kwargs):
                loaded.extend(sorted(name for name in sys.modules if name.startswith("dovex_browser")))
                return real_popen(*args, **kwargs)
            subprocess.Popen = popen
            import dovex_browser
            connection = dovex_browser.start_helper(".")
            connection.close(timeout=30)
            print(" ".join(loaded))
        """)
        self.assertNotIn("dovex_browser._connection", out.split())
        self.assertIn("dovex_browser", out.split())


class ShippedBytecodeTest(unittest.TestCase):
    def test_the_client_is_shipped_compiled_and_checked_by_its_source(self):
        # Runs cannot write beside an installed program: without these, every
        # run compiles the client again. Checked-hash files stay valid when
        # the folder is copied (times change, contents do not).
        site = Path(dovex_browser.__file__).parent.parent
        sources = [*(site / "dovex_browser").rglob("*.py"), *(site / "playwright").rglob("*.py"),
                   site / "dovex_fonts.py"]
        self.assertGreater(len(sources), 10)
        for source in sources:
            with self.subTest(str(source.relative_to(site))):
                compiled = Path(importlib.util.cache_from_source(str(source)))
                self.assertTrue(compiled.is_file())
                header = compiled.read_bytes()[:16]
                self.assertEqual(header[:4], importlib.util.MAGIC_NUMBER)
                self.assertEqual(int.from_bytes(header[4:8], "little"), 0b11)  # hash, checked
                self.assertEqual(header[8:16], importlib.util.source_hash(source.read_bytes()))


if __name__ == "__main__":
    unittest.main()
