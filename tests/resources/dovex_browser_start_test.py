"""What a browser script waits for before its helper starts, and what the
helper loads playwright-core with.

Run with the shipped interpreter (CTest does):
    build/resources/python/bin/python3 -m unittest discover -s tests/resources -p '*_test.py'
"""

import importlib.util
import json
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

import dovex_browser

HELPER_FOLDER = Path(sys.prefix).parent / "browser_helper"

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
        # asyncio brings some of those itself; the client adds none.
        loaded = python("""
            import sys
            from playwright.async_api import async_playwright, expect
            print(" ".join(sorted(sys.modules)))
        """).split()
        self.assertEqual({"dovex_browser._connection", "json"}.intersection(loaded), set())

    def test_the_driver_version_is_read_when_asked_for(self):
        package = HELPER_FOLDER / "node_modules" / "playwright-core" / "package.json"
        version = json.loads(package.read_text(encoding="utf-8"))["version"]
        out = python("""
            import playwright
            print(playwright.driver_version)
            from playwright import driver_version
            print(driver_version)
            try:
                playwright.nothing
            except AttributeError:
                print("AttributeError")
        """)
        self.assertEqual(out.split(), [version, version, "AttributeError"])

    @unittest.skipUnless(importlib.util.find_spec("jedi"), "Jedi is not installed")
    def test_the_editor_still_completes_the_names_read_later(self):
        import jedi

        cases = [
            ("from dovex_browser import ex", "expect"),
            ("from playwright.sync_api import ex", "expect"),
            ("import playwright\nplaywright.driver_v", "driver_version"),
            ("from dovex_browser import expect\nexpect(page).to_have_ti", "to_have_title"),
        ]
        environment = jedi.create_environment(sys.executable, safe=False)
        for code, name in cases:
            with self.subTest(code):
                lines = code.split("\n")
                found = jedi.Script(code, environment=environment).complete(
                    len(lines), len(lines[-1]))
                self.assertIn(name, [completion.name for completion in found])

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


# Counts, around the helper's use of the cache, the files compiled with kept
# code that V8 took and those it refused.
_COUNT_KEPT_CODE = """
const vm = require('vm');
const counts = { taken: 0, refused: 0, compiled: 0 };
const Script = vm.Script;
vm.Script = class extends Script {
  constructor(source, options) {
    super(source, options);
    counts.compiled++;
    if (options && options.cachedData) counts[this.cachedDataRejected ? 'refused' : 'taken']++;
  }
};
const folder = process.argv[1];
require(folder + '/code_cache.cjs').useCodeCache(folder + '/' + process.argv[2]);
const core = require(require.resolve('playwright-core', { paths: [folder] }));
console.log(JSON.stringify({ ...counts, value: core.value === undefined ? null : core.value }));
"""


def node_counts(folder, cache):
    done = subprocess.run(["node", "-e", _COUNT_KEPT_CODE, str(folder), cache],
                          capture_output=True, text=True, check=False, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout)


@unittest.skipUnless(shutil.which("node"), "Node.js is not installed")
class CodeCacheTest(unittest.TestCase):
    def test_the_shipped_helper_loads_all_of_playwright_core_with_kept_code(self):
        counts = node_counts(HELPER_FOLDER, "playwright-core.codecache")
        self.assertGreater(counts["compiled"], 100)
        self.assertEqual(counts["taken"], counts["compiled"])
        self.assertEqual(counts["refused"], 0)

    def test_code_kept_for_other_sources_is_not_used(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            shutil.copy(HELPER_FOLDER / "code_cache.cjs", folder)
            core = folder / "node_modules" / "playwright-core"
            core.mkdir(parents=True)
            (core / "package.json").write_text('{"name": "playwright-core", "main": "index.js"}')
            (core / "part.js").write_text("module.exports = { name: 'part' };\n")
            index = core / "index.js"

            def write_index(value):
                # The module's own names, as Node gives them, and a value.
                index.write_text(
                    "const part = require('./part');\n"
                    "module.exports = { value: "
                    f"'{value}:' + part.name + ':' + require('path').basename(__dirname) + ':'"
                    " + require.resolve('./part').endsWith('part.js') + ':'"
                    " + (require.main === undefined) };\n")

            write_index("kept")
            subprocess.run(["node", str(folder / "code_cache.cjs"), str(folder / "cache")],
                           check=True, timeout=60)
            expected = node_counts(folder, "missing")["value"]  # as Node compiles it
            self.assertTrue(expected.startswith("kept:part:playwright-core:true:"), expected)
            kept = node_counts(folder, "cache")
            self.assertEqual(kept["value"], expected)
            self.assertEqual(kept["taken"], 2)

            # The same length, other text: V8 alone would run the kept code.
            write_index("diff")
            changed = node_counts(folder, "cache")
            self.assertEqual(changed["value"], expected.replace("kept", "diff"))
            self.assertEqual(changed["taken"], 1)  # part.js, unchanged

            # A file that is not a cache: the sources alone.
            (folder / "cache").write_bytes(b"not a cache")
            alone = node_counts(folder, "cache")
            self.assertEqual(alone["value"], expected.replace("kept", "diff"))
            self.assertEqual(alone["taken"], 0)


if __name__ == "__main__":
    unittest.main()
