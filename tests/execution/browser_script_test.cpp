// Browser scripts that really drive a browser: dovex-headless runs them with
// the shipped Python, whose dovex_browser client drives Debian's Chromium on
// a private X display, against pages this test serves on 127.0.0.1.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "execution/browser_watch.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/headless_process.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb_display.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 120s;

// The order form the scripts fill in, a list to pick from, a report to
// download, a help page that opens in a new tab, a question answered in a
// dialog, and the page's cookies (set by visiting "/?set").
const char* const kFormPage = R"html(<!doctype html>
<html><head><title>Order form</title></head><body>
<h1>Order</h1>
<form onsubmit="event.preventDefault(); send()">
  <label for="name">Name</label> <input id="name" placeholder="Your name">
  <label for="color">Color</label>
  <select id="color"><option value="red">Red</option><option value="blue">Blue</option></select>
  <label><input type="checkbox" id="subscribe"> Subscribe</label>
  <button type="submit">Send</button>
</form>
<p id="result"></p>
<ul id="items">
  <li>Alpha <button onclick="pick('Alpha')">Pick</button></li>
  <li>Beta <button onclick="pick('Beta')">Pick</button></li>
</ul>
<p id="picked"></p>
<a href="/report.csv" download>Report</a>
<a href="/help" target="_blank">Help</a>
<button onclick="answer.textContent = confirm('Delete?') ? 'deleted' : 'kept'">Delete</button>
<p id="answer"></p>
<p id="cookies"></p>
<script>
  function send() {
    const name = document.getElementById('name').value;
    const color = document.getElementById('color').value;
    const subscribed = document.getElementById('subscribe').checked ? ', subscribed' : '';
    document.getElementById('result').textContent = `Hello, ${name} (${color}${subscribed})`;
  }
  function pick(item) { document.getElementById('picked').textContent = 'Picked ' + item; }
  document.getElementById('cookies').textContent = 'cookies: ' + document.cookie;
  if (location.search === '?set') document.cookie = 'seen=1; max-age=3600; path=/';
</script>
</body></html>)html";

std::map<std::string, LoopbackPage> test_pages() {
  return {
      {"/", {"text/html; charset=utf-8", kFormPage}},
      {"/report.csv", {"text/csv", "id,total\n1,42\n"}},
      {"/help", {"text/html", "<!doctype html><title>Help</title><h1>Help</h1>"}},
  };
}

struct RunEnd {
  std::string status;
  std::vector<std::string> out;  // standard output lines, without their line feeds
  std::string errors;            // standard error as received
};

class BrowserScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's Chromium is not installed";
    if (display_.name().empty()) GTEST_SKIP() << display_.failure();
    ASSERT_FALSE(server_.base_url().empty()) << "cannot listen on 127.0.0.1";
    ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
    fs::create_directories(home_ / "tmp");
    start_program();
  }

  // Starts the program anew, with these variables beside its usual ones.
  void start_program(const std::vector<std::string>& more = {}) {
    std::vector<std::string> environment{
        "HOME=" + (home_ / "home").string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
        "TMPDIR=" + run_folders().string(), "DISPLAY=" + display_.name(), "PATH=/usr/bin:/bin"};
    environment.insert(environment.end(), more.begin(), more.end());
    program_.reset();
    program_.emplace(environment, home_.path());
  }

  fs::path run_folders() const { return home_ / "tmp"; }
  const std::string& base_url() const { return server_.base_url(); }
  const std::string& display() const { return display_.name(); }

  // Answers a request's answer line; event lines read on the way are kept.
  json call(const std::string& cmd, json args) {
    const int id = next_id_++;
    program_->send_line(json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}}.dump());
    while (auto line = program_->read_line(kRunTimeout)) {
      json message = json::parse(*line);
      if (message.contains("event")) {
        events_.push_back(std::move(message));
      } else if (message["id"] == id) {
        EXPECT_EQ(message["ok"], true) << cmd << ": " << message.dump();
        return message["value"];
      }
    }
    ADD_FAILURE() << "no answer to " << cmd;
    return nullptr;
  }

  std::string add_script(const std::string& code, const std::string& type = "browser") {
    json created =
        call("create_script",
             {{"req",
               {{"name", "Browser"}, {"description", ""}, {"code", code}, {"script_type", type}}}});
    return created["id"].get<std::string>();
  }

  void start(const std::string& script_id) {
    call("execute_script", {{"scriptId", script_id}, {"inputs", json::object()}});
  }

  // Reads events until `done` says so or the run has ended; false on timeout.
  bool read_events_until(const std::function<bool()>& done) {
    while (!done()) {
      auto line = program_->read_line(kRunTimeout);
      if (!line) return false;
      events_.push_back(json::parse(*line));
    }
    return true;
  }

  // The run's whole lines, without their line feeds: the parts of a line the
  // script wrote in two writes (as `print` does), which a busy machine may
  // hand on apart, joined; a line not ended yet left out.
  std::vector<std::string> lines(const std::string& event, const std::string& script_id) const {
    std::vector<std::string> found;
    std::string open;
    for (const json& e : events_) {
      if (e["event"] == event && e["payload"]["scriptId"] == script_id) {
        open += e["payload"]["data"].get<std::string>();
        if (open.ends_with('\n')) {
          open.pop_back();
          found.push_back(std::exchange(open, {}));
        }
      }
    }
    return found;
  }

  // The first standard output line of the run that begins with `prefix`.
  std::optional<std::string> wait_for_line(const std::string& script_id,
                                           const std::string& prefix) {
    std::optional<std::string> found;
    read_events_until([&] {
      for (const std::string& line : lines("execution-stdout", script_id)) {
        if (line.starts_with(prefix)) found = line;
      }
      return found.has_value() || ended(script_id);
    });
    return found;
  }

  bool ended(const std::string& script_id) const {
    for (const json& e : events_) {
      if (e["event"] == "execution-done" && e["payload"]["scriptId"] == script_id) return true;
    }
    return false;
  }

  RunEnd wait_for_end(const std::string& script_id) {
    if (!read_events_until([&] { return ended(script_id); })) {
      ADD_FAILURE() << "the run did not end";
      return {};
    }
    RunEnd end;
    for (const json& e : events_) {
      if (e["event"] == "execution-done" && e["payload"]["scriptId"] == script_id) {
        end.status = e["payload"]["status"];
      }
    }
    end.out = lines("execution-stdout", script_id);
    for (const std::string& line : lines("execution-stderr", script_id)) end.errors += line + "\n";
    return end;
  }

  // Ends the program with SIGKILL, as a crash would.
  void kill_program() { program_->kill(); }

  std::vector<json> events_;

 private:
  XvfbDisplay display_;
  LoopbackHttpServer server_{test_pages()};
  TempDir home_;
  std::optional<HeadlessChild> program_;
  int next_id_ = 1;
};

// The processes of a run's group, which the run's child leads.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  for (const platform::ProcessInfo& process : platform::list_processes()) {
    if (::getpgid(process.pid) == group) members.push_back(process.pid);
  }
  return members;
}

// "<pid> <name>" of each, for a failure message.
std::string described(const std::vector<pid_t>& pids) {
  std::string text;
  for (const platform::ProcessInfo& process : platform::list_processes()) {
    if (std::ranges::find(pids, process.pid) != pids.end()) {
      text += fmt::format("{} {}; ", process.pid, process.name);
    }
  }
  return text;
}

// The helper (node) and the browser (chromium) below a run's process.
std::optional<pid_t> descendant_named(pid_t run, const std::string& name) {
  return execution::find_browser_process(run, name, platform::list_processes());
}

// Every path below `folder`, for a failure message.
std::string listed(const fs::path& folder) {
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    text += entry.path().lexically_relative(folder).string() + "; ";
  }
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// ---- a script at work ----

TEST_F(BrowserScriptTest, FillsAFormClicksReadsDownloadsAndRaisesPlaywrightErrors) {
  const fs::path saved = run_folders().parent_path() / "saved.csv";
  const std::string id = add_script(fmt::format(R"py(import sys
from dovex_browser import open_browser, Error, TimeoutError

page = open_browser()
page.goto("{0}/")
page.wait_for_load_state()
print("title:", page.title())
page.fill("#name", "Bob")
page.get_by_label("Color").select_option("blue")
page.get_by_label("Subscribe").check()
page.get_by_role("button", name="Send").click()
print("result:", page.inner_text("#result"))
print("value:", page.input_value("#name"), page.locator("#subscribe").is_checked())
page.get_by_role("listitem").filter(has_text="Beta").get_by_role("button", name="Pick").click()
print("picked:", page.locator("#picked").text_content())
items = page.locator("#items li")
print("items:", items.count(), items.first.inner_text(), items.nth(1).inner_text())
with page.expect_download() as info:
    page.get_by_text("Report").click()
download = info.value
download.save_as(r"{1}")
print("download:", download.suggested_filename, open(r"{1}").read().replace("\n", "|"))
try:
    page.click("#missing", timeout=300)
except TimeoutError as error:
    print("error:", type(error).__name__, isinstance(error, Error), error.message.splitlines()[0])
print("visible:", page.get_by_text("Hello, Bob").is_visible(), page.get_by_text("nowhere").count())
print("evaluate:", page.evaluate("([a, b]) => a + b", [20, 22]))
print("url:", page.url)
)py",
                                                base_url(), saved.string()));
  start(id);
  const RunEnd end = wait_for_end(id);
  EXPECT_EQ(end.status, "success") << end.errors;
  const std::vector<std::string> expected = {
      "title: Order form",
      "result: Hello, Bob (blue, subscribed)",
      "value: Bob True",
      "picked: Picked Beta",
      "items: 2 Alpha Pick Beta Pick",
      "download: report.csv id,total|1,42|",
      "error: TimeoutError True page.click: Timeout 300ms exceeded.",
      "visible: True 0",
      "evaluate: 42",
      "url: " + base_url() + "/",
  };
  EXPECT_EQ(end.out, expected) << end.errors;
}

// An error the script does not catch ends it with Playwright's message.
TEST_F(BrowserScriptTest, AnUncaughtPlaywrightErrorFailsTheRunWithItsMessage) {
  const std::string id = add_script(fmt::format(R"py(from dovex_browser import open_browser
page = open_browser()
page.goto("{}/")
page.get_by_role("button", name="No such button").click(timeout=300)
)py",
                                                base_url()));
  start(id);
  const RunEnd end = wait_for_end(id);
  EXPECT_EQ(end.status, "error");
  EXPECT_NE(end.errors.find("dovex_browser.TimeoutError: locator.click: Timeout 300ms "
                            "exceeded."),
            std::string::npos)
      << end.errors;
}

// The code the recorder writes for Python, put into the prompt's form (the
// launch, browser and context lines replaced by open_browser(), the inputs
// read, the closing calls removed), runs as it is.
TEST_F(BrowserScriptTest, RecordedCodeInThePromptsFormRunsUnchanged) {
  const std::string id = add_script(fmt::format(R"py(import re
import sys
import json
from dovex_browser import open_browser
from playwright.sync_api import Page, expect

with open(sys.argv[1], encoding="utf-8") as f:
    inputs = json.load(f)

page = open_browser()

page.goto("{0}/")
page.get_by_placeholder("Your name").click()
page.get_by_placeholder("Your name").fill("Alice")
page.get_by_placeholder("Your name").press("Tab")
page.get_by_label("Color").select_option("red")
page.get_by_label("Subscribe").check()
expect(page.get_by_label("Subscribe")).to_be_checked()
page.get_by_role("button", name="Send").click()
expect(page.locator("#result")).to_contain_text("Hello, Alice")
expect(page.locator("#result")).to_have_text("Hello, Alice (red, subscribed)")
expect(page.get_by_placeholder("Your name")).to_have_value("Alice")
page.get_by_role("listitem").filter(has_text="Alpha").get_by_role("button", name="Pick").click()
expect(page.get_by_text("Picked Alpha")).to_be_visible()
expect(page.get_by_text("Picked Beta")).not_to_be_visible()
with page.expect_download() as download_info:
    page.get_by_role("link", name="Report").click()
download = download_info.value
with page.expect_popup() as page1_info:
    page.get_by_role("link", name="Help").click()
page1 = page1_info.value
expect(page1).to_have_title(re.compile("Help"))
page1.get_by_role("heading", name="Help").click()
page.once("dialog", lambda dialog: dialog.dismiss())
page.get_by_role("button", name="Delete").click()
expect(page.locator("#answer")).to_have_text("kept")
expect(page).to_have_url(re.compile(r"127\.0\.0\.1"))
print(download.suggested_filename, page1.title(), page.locator("#answer").inner_text())
print("完了")
)py",
                                                base_url()));
  start(id);
  const RunEnd end = wait_for_end(id);
  EXPECT_EQ(end.status, "success") << end.errors;
  EXPECT_EQ(end.out, (std::vector<std::string>{"report.csv Help kept", "完了"})) << end.errors;
}

// ---- scripts written for Playwright's own entry points ----

// The script with "{base}" standing for the pages' address.
std::string with_base(std::string code, const std::string& base) {
  const std::string mark = "{base}";
  for (auto at = code.find(mark); at != std::string::npos; at = code.find(mark, at)) {
    code.replace(at, mark.size(), base);
    at += base.size();
  }
  return code;
}

// What a script printed, without the last line that says where the files it
// saved beside itself went.
std::vector<std::string> printed_by_script(std::vector<std::string> out) {
  if (!out.empty() && out.back().starts_with("スクリプトが一時フォルダー")) out.pop_back();
  return out;
}

// Scripts in the forms Playwright's documentation gives them, run unchanged.
// Each is a test of its own: they run side by side.
struct EntryPointCase {
  std::string name;
  std::string code;
  std::vector<std::string> out;
};

// In a failure's message.
void PrintTo(const EntryPointCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<EntryPointCase> entry_point_cases() {
  return {
      {"the context manager, with Playwright's default viewport",
       R"py(import glob, os, sys
from playwright.sync_api import sync_playwright
with sync_playwright() as p:
    browser = p.chromium.launch()
    page = browser.new_page()
    page.goto("{base}/")
    print(page.title(), page.viewport_size)
    run_folder = os.path.dirname(sys.argv[1])
    print("profile in the run's folder:",
          len(glob.glob(os.path.join(run_folder, "**", "playwright_chromium*profile-*"),
                        recursive=True, include_hidden=True)))
    browser.close()
)py",
       {"Order form {'width': 1280, 'height': 720}", "profile in the run's folder: 1"}},
      {"start() and stop(), headed and slowed down",
       R"py(from playwright.sync_api import sync_playwright
playwright = sync_playwright().start()
browser = playwright.chromium.launch(headless=False, slow_mo=10, args=["--lang=en-US"],
                                     channel="chrome")
page = browser.new_page()
page.goto("{base}/")
page.fill("#name", "Bob")
page.click("text=Send")
print(page.inner_text("#result"))
browser.close()
playwright.stop()
)py",
       {"Hello, Bob (red)"}},
      {"contexts with options, their pages and their storage state",
       R"py(import os, sys
from playwright.sync_api import sync_playwright
state = os.path.join(os.path.dirname(sys.argv[1]), "state.json")
with sync_playwright() as p:
    browser = p.chromium.launch()
    context = browser.new_context(viewport={"width": 800, "height": 600}, locale="de-DE",
                                  user_agent="Dovex test agent")
    page = context.new_page()
    page.goto("{base}/?set")
    print(page.viewport_size, page.evaluate("navigator.language"),
          page.evaluate("navigator.userAgent"))
    print("pages:", len(context.pages), "contexts:", len(browser.contexts))
    context.storage_state(path=state)
    context.close()
    restored = browser.new_context(storage_state=state)
    page = restored.new_page()
    page.goto("{base}/")
    print(page.inner_text("#cookies"), "contexts:", len(browser.contexts))
    fresh = browser.new_page()
    fresh.goto("{base}/")
    print(fresh.inner_text("#cookies").strip())
    browser.close()
)py",
       {"{'width': 800, 'height': 600} de-DE Dovex test agent", "pages: 1 contexts: 1",
        "cookies: seen=1 contexts: 1", "cookies:"}},
      {"route handlers of one and of two parameters",
       R"py(from playwright.sync_api import sync_playwright
with sync_playwright() as p:
    browser = p.chromium.launch()
    page = browser.new_page()
    page.set_default_timeout(10000)
    page.route("**/*", lambda route: route.continue_())
    page.goto("{base}/")
    print(page.title())
    def handle(route, request):
        route.fulfill(status=200, content_type="text/plain",
                      body="fulfilled " + request.url.rsplit("/", 1)[1])
    page.route("**/report.csv", handle)
    print(page.evaluate("fetch('/report.csv').then(r => r.text())"))
    browser.close()
)py",
       {"Order form", "fulfilled report.csv"}},
      {"expect, a download and a dialog",
       R"py(from playwright.sync_api import sync_playwright, expect
with sync_playwright() as p:
    browser = p.chromium.launch()
    context = browser.new_context(accept_downloads=True)
    page = context.new_page()
    page.goto("{base}/")
    page.get_by_placeholder("Your name").fill("Ann")
    page.get_by_label("Subscribe").check()
    expect(page.get_by_label("Subscribe")).to_be_checked()
    page.get_by_role("button", name="Send").click()
    expect(page.locator("#result")).to_have_text("Hello, Ann (red, subscribed)")
    with page.expect_download() as download_info:
        page.get_by_text("Report").click()
    download = download_info.value
    print(download.suggested_filename, open(download.path()).read().splitlines())
    page.on("dialog", lambda dialog: dialog.accept())
    page.get_by_role("button", name="Delete").click()
    expect(page.locator("#answer")).to_have_text("deleted")
    print(page.inner_text("#answer"))
    browser.close()
)py",
       {"report.csv ['id,total', '1,42']", "deleted"}},
      {"init scripts given by keyword",
       R"py(import os, sys
from playwright.sync_api import sync_playwright
script = os.path.join(os.path.dirname(sys.argv[1]), "init.js")
with open(script, "w") as f:
    f.write("window.fromFile = 'file';")
with sync_playwright() as p:
    browser = p.chromium.launch()
    context = browser.new_context()
    context.add_init_script(path=script)
    page = context.new_page()
    page.add_init_script(script="window.fromText = 'text';")
    page.goto("{base}/")
    print(page.evaluate("[window.fromText, window.fromFile]"))
    browser.close()
)py",
       {"['text', 'file']"}},
      {"requests without a browser, and the code the recorder writes",
       R"py(import re
from playwright.sync_api import Playwright, sync_playwright, expect

def run(playwright: Playwright) -> None:
    api = playwright.request.new_context(base_url="{base}")
    response = api.get("/report.csv")
    print(response.ok, response.status, response.text().splitlines())
    api.dispose()
    browser = playwright.chromium.launch(headless=False)
    context = browser.new_context()
    page = context.new_page()
    page.goto("{base}/")
    page.get_by_placeholder("Your name").click()
    page.get_by_placeholder("Your name").fill("Eve")
    page.get_by_role("button", name="Send").click()
    expect(page.locator("#result")).to_have_text(re.compile("Eve"))
    with page.expect_popup() as page1_info:
        page.get_by_role("link", name="Help").click()
    page1 = page1_info.value
    page1.wait_for_load_state()
    print(page1.title(), len(context.pages))

    # ---------------------
    context.close()
    browser.close()


with sync_playwright() as playwright:
    run(playwright)
)py",
       {"True 200 ['id,total', '1,42']", "Help 2"}},
      {"a persistent context",
       R"py(import os, sys
from playwright.sync_api import sync_playwright
profile = os.path.join(os.path.dirname(sys.argv[1]), "kept-profile")
for _ in range(2):
    with sync_playwright() as p:
        context = p.chromium.launch_persistent_context(profile, headless=False)
        page = context.pages[0] if context.pages else context.new_page()
        page.goto("{base}/?set")
        print(page.inner_text("#cookies").strip(), page.viewport_size)
        context.close()
)py",
       {"cookies: {'width': 1280, 'height': 720}",
        "cookies: seen=1 {'width': 1280, 'height': 720}"}},
      {"firefox and webkit, and no display",
       R"py(import os
from playwright.sync_api import sync_playwright
with sync_playwright() as p:
    for browser_type in [p.chromium, p.firefox, p.webkit]:
        try:
            browser = browser_type.launch()
            print(browser_type.name, "launched")
            browser.close()
        except Exception as error:
            print(browser_type.name, type(error).__name__, error)
    os.environ.pop("DISPLAY")
    for headless in (True, False):
        browser = p.chromium.launch(headless=headless)
        page = browser.new_page()
        page.goto("{base}/")
        print(headless, page.title())
        browser.close()
)py",
       {"chromium launched",
        "firefox BrowserUnavailable This build ships Chromium only: p.firefox cannot be "
        "launched; use p.chromium",
        "webkit BrowserUnavailable This build ships Chromium only: p.webkit cannot be launched; "
        "use p.chromium",
        "True Order form", "False Order form"}},
      {"open_browser(): the default viewport, a route handler of one parameter, an init script",
       R"py(from dovex_browser import open_browser
page = open_browser()
page.set_default_timeout(10000)
page.route("**/*", lambda route: route.continue_())
page.add_init_script(script="window.fromText = 'text';")
page.goto("{base}/")
print(page.viewport_size, page.evaluate("window.fromText"))
)py",
       {"{'width': 1280, 'height': 720} text"}},
      {"async_playwright",
       R"py(import asyncio, os, sys
from playwright.async_api import async_playwright, expect
shot = os.path.join(os.path.dirname(sys.argv[1]), "shot.png")
async def main():
    async with async_playwright() as p:
        browser = await p.chromium.launch()
        page = await browser.new_page()
        async def handle(route):
            await route.continue_()
        await page.route("**/*", handle)
        await page.goto("{base}/")
        await page.locator("#name").fill("Ann")
        await page.get_by_role("button", name="Send").click()
        await expect(page.locator("#result")).to_have_text("Hello, Ann (red)")
        print(await page.inner_text("#result"), await page.title())
        async with page.expect_download() as download_info:
            await page.get_by_text("Report").click()
        download = await download_info.value
        print(download.suggested_filename)
        await page.screenshot(path=shot)
        print("screenshot:", open(shot, "rb").read(4) == b"\x89PNG")
        try:
            page.no_such_name
        except NotImplementedError as error:
            print("missing:", error)
        await browser.close()
asyncio.run(main())
)py",
       {"Hello, Ann (red) Order form", "report.csv", "screenshot: True",
        "missing: async_api Page.no_such_name is not available in this build's Playwright "
        "client"}},
  };
}

// A case's name as a test's: letters, digits and underscores.
std::string test_name_of(const std::string& name) {
  std::string test_name;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      test_name += c;
    } else if (!test_name.empty() && test_name.back() != '_') {
      test_name += '_';
    }
  }
  while (test_name.ends_with('_')) test_name.pop_back();
  return test_name;
}

class EntryPointScriptTest : public BrowserScriptTest,
                             public ::testing::WithParamInterface<EntryPointCase> {};

TEST_P(EntryPointScriptTest, ScriptsWrittenForPlaywrightsOwnEntryPointsRunUnchanged) {
  const EntryPointCase& c = GetParam();
  const std::string id = add_script(with_base(c.code, base_url()));
  start(id);
  const RunEnd end = wait_for_end(id);
  EXPECT_EQ(end.status, "success") << end.errors;
  // Files a script saves beside itself are kept, and its output's last
  // line says where they went.
  EXPECT_EQ(printed_by_script(end.out), c.out) << end.errors;
}

INSTANTIATE_TEST_SUITE_P(Playwright, EntryPointScriptTest, ::testing::ValuesIn(entry_point_cases()),
                         [](const ::testing::TestParamInfo<EntryPointCase>& info) {
                           return test_name_of(info.param.name);
                         });

// Every way of asking Playwright for video, with either API, is told that
// recording needs ffmpeg, which this build does not ship, and names the call;
// a launch that asked for it is never taken for a browser that did not start.
// A size without a folder asks for no video, as in Playwright's Python. One
// test for each API ("sync_api", "async_api"): they run side by side.
class VideoScriptTest : public BrowserScriptTest,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(VideoScriptTest, EveryWayOfAskingForVideoSaysThatFfmpegIsNotShipped) {
  struct Form {
    std::string name;
    std::string sync;      // the call with the synchronous API
    std::string async;     // the same with the asynchronous one
    std::string refusing;  // Playwright's call the text names; empty: no video asked for
  };
  const std::vector<Form> forms = {
      {"launch_persistent_context",
       "p.chromium.launch_persistent_context('', record_video_dir=videos)",
       "await p.chromium.launch_persistent_context('', record_video_dir=videos)",
       "browserType.launchPersistentContext"},
      {"launch_persistent_context with a size",
       "p.chromium.launch_persistent_context(profile, record_video_dir=videos, "
       "record_video_size=size, headless=False)",
       "await p.chromium.launch_persistent_context(profile, record_video_dir=videos, "
       "record_video_size=size, headless=False)",
       "browserType.launchPersistentContext"},
      {"new_context, then its page", "browser.new_context(record_video_dir=videos).new_page()",
       "await (await browser.new_context(record_video_dir=videos)).new_page()",
       "browserContext.newPage"},
      {"new_page with a size", "browser.new_page(record_video_dir=videos, record_video_size=size)",
       "await browser.new_page(record_video_dir=videos, record_video_size=size)",
       "browser.newPage"},
      {"a size without a folder", "browser.new_context(record_video_size=size).new_page()",
       "await (await browser.new_context(record_video_size=size)).new_page()", ""},
  };
  const std::string setup = R"py(import asyncio, os, sys
run_folder = os.path.dirname(sys.argv[1])
videos = os.path.join(run_folder, "videos")
profile = os.path.join(run_folder, "video-profile")
size = {"width": 640, "height": 480}
def told(name, error):
    print(name + ":", type(error).__name__, error)
)py";
  std::string sync_code = setup + R"py(from playwright.sync_api import sync_playwright
with sync_playwright() as p:
    browser = p.chromium.launch()
)py";
  std::string async_code = setup + R"py(from playwright.async_api import async_playwright
async def main():
  async with async_playwright() as p:
    browser = await p.chromium.launch()
)py";
  const std::string attempt = R"py(    try:
        {}
        print("{}: no video, no error")
    except Exception as error:
        told("{}", error)
)py";
  std::vector<std::string> expected;
  for (const Form& form : forms) {
    sync_code += fmt::format(fmt::runtime(attempt), form.sync, form.name, form.name);
    async_code += fmt::format(fmt::runtime(attempt), form.async, form.name, form.name);
    expected.push_back(form.refusing.empty()
                           ? form.name + ": no video, no error"
                           : form.name + ": Error " + form.refusing +
                                 ": recording video (record_video_dir) needs ffmpeg, which "
                                 "this build does not ship");
  }
  sync_code += "    browser.close()\n";
  async_code += "    await browser.close()\nasyncio.run(main())\n";
  const std::string id = add_script(GetParam() == "sync_api" ? sync_code : async_code);
  start(id);
  const RunEnd end = wait_for_end(id);
  EXPECT_EQ(end.status, "success") << end.errors;
  EXPECT_EQ(printed_by_script(end.out), expected) << end.errors;
  EXPECT_EQ((joined(end.out) + end.errors).find("did not start"), std::string::npos)
      << joined(end.out) << end.errors;
}

INSTANTIATE_TEST_SUITE_P(Playwright, VideoScriptTest, ::testing::Values("sync_api", "async_api"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// ---- the browser's life ----

// Kept open on purpose: the script says it waits, the user closes the
// browser, and that is the run's normal end.
TEST_F(BrowserScriptTest, KeptOpenTheRunWaitsUntilTheBrowserIsClosed) {
  const std::string id = add_script(fmt::format(R"py(import os
from dovex_browser import open_browser
page = open_browser()
page.goto("{}/")
print("viewport:", page.viewport_size)
print("pid:", os.getpid())
)py",
                                                base_url()));
  call("set_browser_keep_open", {{"id", id}, {"keepOpen", true}});
  start(id);
  const auto pid_line = wait_for_line(id, "pid: ");
  ASSERT_TRUE(pid_line);
  const pid_t run = std::stoi(pid_line->substr(5));
  ASSERT_TRUE(read_events_until([&] {
    return joined(lines("execution-stderr", id)).find("__DOVEX_BROWSER_WAIT__") !=
               std::string::npos ||
           ended(id);
  }));
  ASSERT_FALSE(ended(id)) << "the run did not wait for its browser";
  const std::optional<pid_t> browser = descendant_named(run, "chromium");
  ASSERT_TRUE(browser) << "no browser below the run";
  ::kill(*browser, SIGTERM);  // the user closes the browser
  const RunEnd end = wait_for_end(id);
  EXPECT_EQ(end.status, "success") << end.errors;
  // Kept open for the user, the page fills the window instead of a fixed viewport.
  ASSERT_FALSE(end.out.empty());
  EXPECT_EQ(end.out.front(), "viewport: None");
  EXPECT_NE(end.errors.find("__DOVEX_BROWSER_WAIT__"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return group_members(run).empty(); }, 20s))
      << "processes of the run outlived it: " << described(group_members(run));
}

// A cancelled run ends with everything the script started: the helper and the
// browser are in the run's process group, whichever way the script opened it.
TEST_F(BrowserScriptTest, CancellingARunEndsItsHelperAndBrowser) {
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"open_browser()", R"py(import os
from dovex_browser import open_browser
page = open_browser()
page.goto("{base}/")
print("pid:", os.getpid())
page.wait_for_timeout(120000)
)py"},
      {"sync_playwright()", R"py(import os
from playwright.sync_api import sync_playwright
with sync_playwright() as p:
    browser = p.chromium.launch()
    page = browser.new_page()
    page.goto("{base}/")
    print("pid:", os.getpid())
    page.wait_for_timeout(120000)
)py"},
  };
  for (const auto& [name, code] : scripts) {
    SCOPED_TRACE(name);
    events_.clear();
    const std::string id = add_script(with_base(code, base_url()));
    start(id);
    const auto pid_line = wait_for_line(id, "pid: ");
    ASSERT_TRUE(pid_line);
    const pid_t run = std::stoi(pid_line->substr(5));
    const std::optional<pid_t> helper = descendant_named(run, "node");
    const std::optional<pid_t> browser = descendant_named(run, "chromium");
    ASSERT_TRUE(helper) << "no helper below the run";
    ASSERT_TRUE(browser) << "no browser below the run";
    // In the run's group: ending the group ends them, whoever their parent is by then.
    EXPECT_EQ(::getpgid(*helper), run);
    EXPECT_EQ(::getpgid(*browser), run);
    const std::vector<pid_t> members = group_members(run);
    std::vector<platform::UniqueFd> followed;
    for (pid_t pid : members) followed.push_back(platform::open_pidfd(pid));

    call("cancel_execution", {{"scriptId", id}});
    EXPECT_EQ(wait_for_end(id).status, "error");
    // pidfds follow the processes themselves, never later ones given their pids.
    for (std::size_t i = 0; i < followed.size(); ++i) {
      if (!followed[i]) continue;
      EXPECT_TRUE(eventually([&] {
        pollfd exited{followed[i].get(), POLLIN, 0};
        return ::poll(&exited, 1, 0) == 1;
      })) << "process "
          << members[i] << " of the run is still there";
    }
    // Ended, and collected by whoever inherited them.
    EXPECT_TRUE(eventually([&] { return group_members(run).empty(); }, 20s))
        << described(group_members(run));
    // The browser, ended outright, left the folder of its single-instance
    // socket in its temporary folder (the program's): it goes with the run.
    EXPECT_TRUE(eventually([&] { return fs::is_empty(run_folders()); }, 20s))
        << "left behind: " << listed(run_folders());
  }
}

// A browser that fails to start (a Chromium that cannot make its socket,
// here a stand-in that says so and never answers) ends before its launch has
// answered: that is not the user closing it, and the script, however long it
// takes to report, gets its whole error into the console and the log.
TEST_F(BrowserScriptTest, AScriptWhoseBrowserFailsToStartReportsWhy) {
  const fs::path machine = run_folders().parent_path() / "machine";
  const fs::path browser = machine / "usr" / "bin" / "chromium";
  fs::create_directories(browser.parent_path());
  std::ofstream(browser) << R"sh(#!/bin/sh
i=0
while [ $i -lt 50 ]; do
  echo "[$$:$$:FATAL:process_singleton_posix.cc(315)] Socket path too long: $TMPDIR/org.chromium.Chromium.$i/SingletonSocket" >&2
  i=$((i + 1))
done
read -r never <&3
)sh";
  fs::permissions(browser, fs::perms::owner_exec, fs::perm_options::add);
  start_program({"DOVEX_BROWSER_ROOT=" + machine.string()});
  const std::string id = add_script(R"py(import time
from playwright.sync_api import sync_playwright
with sync_playwright() as p:
    try:
        p.chromium.launch(timeout=5000)
    except Exception:
        time.sleep(4)  # longer than the browser watch waits for a run to end by itself
        raise
)py");
  start(id);
  const RunEnd end = wait_for_end(id);
  EXPECT_EQ(end.status, "error");
  EXPECT_TRUE(end.errors.starts_with("Traceback (most recent call last):")) << end.errors;
  EXPECT_NE(end.errors.find("BrowserUnavailable: Cannot open a browser: the browser " +
                            browser.string() + " did not start"),
            std::string::npos)
      << end.errors;
  EXPECT_NE(end.errors.find("org.chromium.Chromium.49/SingletonSocket"), std::string::npos)
      << end.errors;
  // The run's end and its log hold the same text.
  for (const json& e : events_) {
    if (e["event"] == "execution-done" && e["payload"]["scriptId"] == id) {
      EXPECT_EQ(e["payload"]["message"], end.errors);
    }
  }
  const json logs = call("get_execution_logs", {{"scriptId", id}});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["stderr"], end.errors);
}

// A browser the script closes itself is not one the user closed: the run goes
// on with its work after it (longer than the watch waits for a run to end by
// itself), and a browser it launches next is watched in its turn.
TEST_F(BrowserScriptTest, ABrowserTheScriptClosesLeavesTheRunGoingOn) {
  const std::string id = add_script(with_base(R"py(import os, threading, time
from playwright.sync_api import sync_playwright
with sync_playwright() as p:
    browser = p.chromium.launch()
    page = browser.new_page()
    page.goto("{base}/")
    print(page.title())
    browser.close()
    time.sleep(3)
    browser = p.chromium.launch()
    page = browser.new_page()
    page.goto("{base}/")
    print("pid:", os.getpid())
    try:
        page.wait_for_timeout(120000)
    except Exception:
        print("the script went on")
        threading.Event().wait()  # only the watch ends the run now
)py",
                                              base_url()));
  start(id);
  const auto pid_line = wait_for_line(id, "pid: ");
  ASSERT_TRUE(pid_line) << "the run was ended: " << joined(lines("execution-stderr", id));
  const pid_t run = std::stoi(pid_line->substr(5));
  std::optional<pid_t> browser;
  ASSERT_TRUE(
      eventually([&] { return (browser = descendant_named(run, "chromium")).has_value(); }));
  ::kill(*browser, SIGKILL);  // the user closes the second browser: the watch ends the run
  const RunEnd end = wait_for_end(id);
  EXPECT_EQ(end.status, "error");
  EXPECT_EQ(end.out, (std::vector<std::string>{"Order form", *pid_line, "the script went on"}))
      << end.errors;
  EXPECT_TRUE(eventually([&] { return group_members(run).empty(); }, 20s))
      << "processes of the run outlived it: " << described(group_members(run));
}

// A program killed outright cannot end the run itself: the script, its
// helper and the browser end with it all the same.
TEST_F(BrowserScriptTest, KillingTheProgramEndsItsBrowserRun) {
  const std::string id = add_script(fmt::format(R"py(import os
from dovex_browser import open_browser
page = open_browser()
page.goto("{}/")
print("pid:", os.getpid())
page.wait_for_timeout(120000)
)py",
                                                base_url()));
  start(id);
  const auto pid_line = wait_for_line(id, "pid: ");
  ASSERT_TRUE(pid_line);
  const pid_t run = std::stoi(pid_line->substr(5));
  const std::optional<pid_t> helper = descendant_named(run, "node");
  const std::optional<pid_t> browser = descendant_named(run, "chromium");
  ASSERT_TRUE(helper && browser) << "no helper or no browser below the run";
  std::vector<pid_t> watched{run, *helper, *browser};
  std::vector<platform::UniqueFd> followed;
  for (pid_t pid : watched) followed.push_back(platform::open_pidfd(pid));

  kill_program();
  for (std::size_t i = 0; i < followed.size(); ++i) {
    EXPECT_TRUE(eventually(
        [&] {
          pollfd exited{followed[i].get(), POLLIN, 0};
          return ::poll(&exited, 1, 0) == 1;
        },
        20s))
        << "process " << watched[i] << " of the run outlived the program";
  }
  EXPECT_TRUE(eventually([&] { return group_members(run).empty(); }, 20s))
      << described(group_members(run));
  // Left over by a program that could not end them: not this test's to keep.
  for (pid_t pid : group_members(run)) ::kill(pid, SIGKILL);
}

// The helper or the browser dies while the script waits on it: the script
// gets an exception (never a hang) and can go on.
TEST_F(BrowserScriptTest, AHelperOrBrowserThatDiesRaisesInTheScript) {
  for (const std::string victim : {"node", "chromium"}) {
    SCOPED_TRACE(victim);
    // A standard script: no browser watch ends it when the browser goes.
    const std::string id = add_script(fmt::format(R"py(import os, sys
from dovex_browser import open_browser, Error
page = open_browser()
page.goto("{}/")
print("pid:", os.getpid())
try:
    page.wait_for_timeout(120000)
except Error as error:
    print("raised")
try:
    page.title()
except Error as error:
    print("raised again")
)py",
                                                  base_url()),
                                      "standard");
    start(id);
    const auto pid_line = wait_for_line(id, "pid: ");
    ASSERT_TRUE(pid_line);
    const pid_t run = std::stoi(pid_line->substr(5));
    const std::optional<pid_t> target = descendant_named(run, victim);
    ASSERT_TRUE(target);
    ::kill(*target, SIGKILL);
    const RunEnd end = wait_for_end(id);
    EXPECT_EQ(end.status, "success") << end.errors;
    EXPECT_EQ(end.out, (std::vector<std::string>{*pid_line, "raised", "raised again"}))
        << end.errors;
    EXPECT_TRUE(eventually([&] { return group_members(run).empty(); }, 20s))
        << "processes of the run outlived it: " << described(group_members(run));
  }
}

// Each run has a profile of its own inside its temporary folder: it goes with
// the folder, and no cookie of one run reaches the next.
TEST_F(BrowserScriptTest, EachRunHasItsOwnProfileInsideItsFolder) {
  const std::string id = add_script(fmt::format(R"py(import os, stat, sys
from dovex_browser import open_browser
page = open_browser()
profile = os.environ["DOVEX_BROWSER_PROFILE"]
print("inside:", profile.startswith(os.path.dirname(sys.argv[1]) + os.sep))
print("mode:", oct(stat.S_IMODE(os.stat(profile).st_mode)))
page.goto("{}/?set")
print(page.inner_text("#cookies").strip())
page.reload()
print(page.inner_text("#cookies").strip())
)py",
                                                base_url()));
  for (int run = 0; run < 2; ++run) {
    events_.clear();
    start(id);
    const RunEnd end = wait_for_end(id);
    EXPECT_EQ(end.status, "success") << end.errors;
    EXPECT_EQ(end.out, (std::vector<std::string>{"inside: True", "mode: 0o700",
                                                 "cookies:", "cookies: seen=1"}))
        << "run " << run << "\n"
        << end.errors;
    EXPECT_TRUE(eventually([&] { return fs::is_empty(run_folders()); }, 20s))
        << "the run's folder (and the profile in it) was left behind";
  }
}

// A browser run cancelled while its browser is open: the browser is ended
// outright and leaves its own temporary folders (org.chromium.Chromium.*)
// where its temporary folder is, until the run's end removes them. Even when
// the script pointed its own temporary folder at the run's folder, they are
// not kept as files the script saved; the script's own temporary file is.
// (A program of its own
// here, whose temporary folder has a short path: a browser's socket below a
// run's folder fits in it.)
TEST_F(BrowserScriptTest, ACancelledBrowserLeavesNothingOfItsOwnAmongTheKeptFiles) {
  std::string pattern = "/tmp/dx-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path temporary = pattern;
  struct RemovedAtEnd {
    fs::path folder;
    ~RemovedAtEnd() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed{temporary};
  const fs::path home = run_folders().parent_path() / "short";
  std::optional<HeadlessChild> program;
  program.emplace(
      std::vector<std::string>{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                               "TMPDIR=" + temporary.string(), "DISPLAY=" + display(),
                               "PATH=/usr/bin:/bin"},
      home.parent_path());
  const json created =
      program->call("create_script", {{"req",
                                       {{"name", "Notes"},
                                        {"description", ""},
                                        {"script_type", "browser"},
                                        {"code", fmt::format(R"py(import os, tempfile, time
from dovex_browser import open_browser
here = os.path.dirname(os.path.abspath(__file__))
os.environ["TMPDIR"] = here
tempfile.tempdir = None
with tempfile.NamedTemporaryFile("w", prefix="notes-", suffix=".txt", delete=False) as f:
    f.write("mine")
page = open_browser()
page.goto("{}/")
print("ready", flush=True)
time.sleep(600)
)py",
                                                             base_url())}}}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string id = created["value"]["id"];
  program->send_line(json{{"id", 100},
                          {"window", "main"},
                          {"cmd", "execute_script"},
                          {"args", {{"scriptId", id}, {"inputs", json::object()}}}}
                         .dump());
  // Reads until a line says `what`; the output and errors on the way (a line
  // `print` wrote may come in two parts).
  std::string output;
  std::string errors;
  const auto read_until = [&](const std::function<bool(const json&)>& what) {
    while (auto line = program->read_line(kRunTimeout)) {
      const json message = json::parse(*line);
      if (message.value("event", "") == "execution-stdout") output += message["payload"]["data"];
      if (message.value("event", "") == "execution-stderr") errors += message["payload"]["data"];
      if (what(message)) return true;
    }
    return false;
  };
  ASSERT_TRUE(read_until([&](const json&) { return output.ends_with("ready\n"); })) << errors;
  program->send_line(json{
      {"id", 101}, {"window", "main"}, {"cmd", "cancel_execution"}, {"args", {{"scriptId", id}}}}
                         .dump());
  ASSERT_TRUE(read_until(
      [](const json& message) { return message.value("event", "") == "execution-done"; }));
  const auto run_folder_left = [&] {
    for (const auto& entry : fs::directory_iterator(temporary)) {
      if (entry.path().filename().string().starts_with("dovex-")) return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually([&] { return !run_folder_left(); }, 30s)) << listed(temporary);
  // Nor does the browser's socket folder stay in the temporary folder it was given.
  EXPECT_TRUE(eventually([&] { return fs::is_empty(temporary); }, 30s)) << listed(temporary);
  program.reset();

  std::vector<std::string> kept;
  for (const auto& folder : fs::directory_iterator(home / "Dovex")) {
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      kept.push_back(entry.path().filename().string());
    }
  }
  EXPECT_EQ(kept.size(), 1u) << listed(home / "Dovex");
  EXPECT_TRUE(!kept.empty() && kept[0].starts_with("notes-")) << listed(home / "Dovex");
}

// The browser writes its profile until it has gone. Here the script leaves
// at once and its helper is slow to close the browser (held stopped until
// the run's end is out): the run's folder goes only after every process of
// the run has ended, and the browser's last writes do not bring it back.
TEST_F(BrowserScriptTest, TheRunFolderGoesOnlyAfterEveryProcessOfTheRun) {
  const std::string id = add_script(fmt::format(R"py(import os, signal
import dovex_browser
page = dovex_browser.open_browser()
page.goto("{}/?set")
page.reload()
helper = dovex_browser._session.connection._process.pid
print("pid:", os.getpid(), flush=True)
print("helper:", helper, flush=True)
os.kill(helper, signal.SIGSTOP)
os._exit(0)
)py",
                                                base_url()));
  start(id);
  const auto pid_line = wait_for_line(id, "pid: ");
  const auto helper_line = wait_for_line(id, "helper: ");
  ASSERT_TRUE(pid_line && helper_line);
  const pid_t run = std::stoi(pid_line->substr(5));
  EXPECT_EQ(wait_for_end(id).status, "success");
  ::kill(std::stoi(helper_line->substr(8)), SIGCONT);
  ASSERT_TRUE(eventually([&] { return group_members(run).empty(); }, 20s))
      << "processes of the run outlived it: " << described(group_members(run));
  EXPECT_TRUE(eventually([&] { return fs::is_empty(run_folders()); }, 20s))
      << "left behind: " << listed(run_folders());
}
}  // namespace
}  // namespace dovex::testing
