// What the shipped interpreter offers scripts, as a run sees it: the
// libraries environment.json says import, and a browser that cannot be
// opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "execution/run_engine_fixture.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class ShippedEnvironmentTest : public RunEngineTest {
 protected:
  json environment() {
    std::ifstream file(app_.resource_dir_ / "resources" / "python" / "environment.json");
    return json::parse(file, nullptr, /*allow_exceptions=*/false);
  }
};

TEST_F(ShippedEnvironmentTest, EveryLibraryTheEnvironmentListsAsImportingImportsInARun) {
  const json shipped = environment();
  ASSERT_TRUE(shipped.is_object()) << "environment.json is missing or unreadable";
  std::vector<std::string> modules;
  std::set<std::string> importing;
  for (const json& library : shipped["libraries"]) {
    if (library["imports"] == true) {
      modules.push_back(library["module"]);
      importing.insert(library["name"]);
    }
  }
  std::string code = "import importlib, platform\nprint(platform.python_version())\n";
  for (const std::string& module : modules) {
    code += "importlib.import_module('" + module + "')\nprint('" + module + "')\n";
  }
  script_of_last_ = add_script(code);
  json done = run(script_of_last_, json::object(), std::chrono::seconds(120));
  EXPECT_EQ(done["status"], "success") << log_row()["stderr"];
  std::vector<std::string> expected{shipped["python"].get<std::string>() + "\n"};
  for (const std::string& module : modules) expected.push_back(module + "\n");
  EXPECT_EQ(lines("execution-stdout"), expected);

  // What the set-up installs is there; what exists only on Windows is not.
  for (std::string name : {"openpyxl",     "python-docx",
                           "PyPDF2",       "pypdf",
                           "reportlab",    "jinja2",
                           "xlsxwriter",   "pandas",
                           "numpy",        "Pillow",
                           "OpenCV (cv2)", "matplotlib",
                           "chardet",      "beautifulsoup4 (bs4)",
                           "geopy",        "folium",
                           "shapely",      "ezdxf",
                           "pyyaml",       "lxml",
                           "requests",     "tqdm",
                           "qrcode",       "playwright"}) {
    EXPECT_TRUE(importing.contains(name)) << name << " does not import";
  }
  EXPECT_FALSE(importing.contains("pywin32 (win32com, win32api)"));
}

// Scripts written today merge PDFs with pypdf's PdfWriter.append, and scripts
// written for Japanese machines set the Japanese locale first: both run, and
// environment.json, which the assistant's prompt is made from, says so.
TEST_F(ShippedEnvironmentTest, PypdfAndTheJapaneseLocaleWorkInARunAndAreListed) {
  const json shipped = environment();
  ASSERT_TRUE(shipped.is_object()) << "environment.json is missing or unreadable";
  EXPECT_EQ(shipped["locales"], json::parse(R"([{"name": "ja_JP.UTF-8", "available": true}])"));

  script_of_last_ = add_script(
      "import io, locale, time\n"
      "from pypdf import PdfReader, PdfWriter\n"
      "page = PdfWriter()\n"
      "page.add_blank_page(width=200, height=200)\n"
      "one = io.BytesIO()\n"
      "page.write(one)\n"
      "merged = PdfWriter()\n"
      "merged.append(io.BytesIO(one.getvalue()))\n"
      "merged.append(PdfReader(io.BytesIO(one.getvalue())))\n"
      "print(len(merged.pages))\n"
      "print(locale.setlocale(locale.LC_ALL, 'ja_JP.UTF-8'))\n"
      "print(time.strftime('%B', time.strptime('2026-03-01', '%Y-%m-%d')))\n");
  json done = run(script_of_last_, json::object(), std::chrono::seconds(60));
  EXPECT_EQ(done["status"], "success") << log_row()["stderr"];
  EXPECT_EQ(lines("execution-stdout"), (std::vector<std::string>{"2\n", "ja_JP.UTF-8\n", "3月\n"}));
}

// Charts with Japanese text: the default family and the family names of
// Windows fonts that scripts written there set find installed fonts, with no
// font the search misses and no character drawn as a box.
TEST_F(ShippedEnvironmentTest, ChartsFindFontsForJapaneseTextAndWindowsFamilyNames) {
  // The family set before drawing (none: the default), and the text drawn.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "日本語のグラフ"},           {"MS Gothic", "日本語のグラフ"},
      {"MS PGothic", "日本語のグラフ"}, {"MS Mincho", "日本語のグラフ"},
      {"Meiryo", "日本語のグラフ"},     {"Yu Gothic", "日本語のグラフ"},
      {"Arial", "Sales by month"},      {"Times New Roman", "Sales by month"},
  };
  // A configuration folder of its own: no matplotlibrc of the user's.
  ScopedEnvVar config("MPLCONFIGDIR", (dir_ / "matplotlib").string());
  std::string code =
      "import matplotlib\n"
      "matplotlib.use('Agg')\n"
      "import matplotlib.pyplot as plt\n"
      "def draw(family, text):\n"
      "    if family: plt.rcParams['font.family'] = family\n"
      "    figure, axes = plt.subplots()\n"
      "    axes.set_title(text)\n"
      "    axes.bar([text], [1])\n"
      "    figure.canvas.draw()\n"
      "    plt.close(figure)\n"
      "    print(family or 'default')\n";
  std::vector<std::string> expected;
  for (const auto& [family, text] : cases) {
    code += "draw(" + json(family).dump() + ", " + json(text).dump() + ")\n";
    expected.push_back((family.empty() ? "default" : family) + "\n");
  }
  script_of_last_ = add_script(code);
  json done = run(script_of_last_, json::object(), std::chrono::seconds(120));
  const std::string errors = log_row()["stderr"];
  EXPECT_EQ(done["status"], "success") << errors;
  EXPECT_EQ(lines("execution-stdout"), expected);
  for (std::string_view warning : {"findfont", "missing from current font"}) {
    EXPECT_EQ(errors.find(warning), std::string::npos) << errors.substr(0, 1500);
  }
}

// playwright is this build's own client over playwright-core: its version is
// the client's (the program's, marked as ours), what `playwright.__version__`
// says in a run, never the Node package's passed off as Python Playwright's.
TEST_F(ShippedEnvironmentTest, PlaywrightIsRecordedWithTheClientsOwnVersion) {
  const json shipped = environment();
  ASSERT_TRUE(shipped.is_object()) << "environment.json is missing or unreadable";
  json playwright;
  for (const json& library : shipped["libraries"]) {
    if (library["name"] == "playwright") playwright = library;
  }
  ASSERT_TRUE(playwright.is_object()) << "no playwright entry";
  EXPECT_EQ(playwright["imports"], true);
  EXPECT_EQ(playwright["version"], std::string(DOVEX_VERSION) + "+dovex");

  std::ifstream package(app_.resource_dir_ / "resources" / "browser_helper" / "node_modules" /
                        "playwright-core" / "package.json");
  const json core = json::parse(package, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(core.is_object()) << "the shipped playwright-core is missing";
  EXPECT_NE(playwright["version"], core["version"]);

  script_of_last_ = add_script(
      "import playwright\nprint(playwright.__version__)\nprint(playwright.driver_version)\n");
  json done = run(script_of_last_, json::object(), std::chrono::seconds(60));
  EXPECT_EQ(done["status"], "success") << log_row()["stderr"];
  EXPECT_EQ(lines("execution-stdout"),
            (std::vector<std::string>{playwright["version"].get<std::string>() + "\n",
                                      core["version"].get<std::string>() + "\n"}));
}

// Without a browser it can drive, a script fails at once, and its standard
// error says what is missing.
TEST_F(ShippedEnvironmentTest, AScriptWithoutAUsableBrowserFailsSayingWhatIsMissing) {
  struct Case {
    std::string name;
    std::string installed;  // the program at /usr/bin/chromium, if any
    std::optional<std::string> display;
    std::string script_type;
    std::string says;
    std::string code = "from dovex_browser import open_browser\npage = open_browser()\n";
  };
  const std::string launched =
      "from playwright.sync_api import sync_playwright\n"
      "with sync_playwright() as p:\n    browser = p.chromium.launch()\n";
  const std::vector<Case> cases = {
      {"no browser installed", "", ":0", "standard",
       "Cannot open a browser: no browser is installed (Google Chrome, Microsoft Edge or "
       "Debian's Chromium at /usr/bin/chromium)"},
      {"no display", "/bin/true", std::nullopt, "browser",
       "Cannot open a browser: there is no display to show it on"},
      {"a browser that does not start", "/bin/false", ":0", "browser",
       "/usr/bin/chromium did not start: "},
      {"no browser installed, for sync_playwright()", "", ":0", "standard",
       "Cannot open a browser: no browser is installed", launched},
      {"a browser that does not start, for sync_playwright()", "/bin/false", std::nullopt,
       "browser", "/usr/bin/chromium did not start: ", launched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path machine = dir_ / ("machine-" + std::to_string(&c - cases.data()));
    if (!c.installed.empty()) {
      fs::create_directories(machine / "usr/bin");
      fs::copy_file(c.installed, machine / "usr/bin/chromium");
    }
    fs::create_directories(machine);
    ScopedEnvVar browsers("DOVEX_BROWSER_ROOT", machine.string());
    ScopedEnvVar display("DISPLAY", c.display);
    ScopedEnvVar wayland("WAYLAND_DISPLAY", std::nullopt);
    script_of_last_ = add_script(c.code + "print('opened')\n", {{"script_type", c.script_type}});
    json done = run(script_of_last_, json::object(), std::chrono::seconds(60));
    EXPECT_EQ(done["status"], "error");
    const std::string errors = log_row()["stderr"];
    EXPECT_THAT(errors, HasSubstr("dovex_browser.BrowserUnavailable: "));
    EXPECT_THAT(errors, HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace dovex::testing
