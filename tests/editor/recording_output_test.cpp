/*
 * Feeds plain strings to three functions used around a recording. recording_address turns typed
 * text into a web address or an error, holds_recorded_action tells whether generated Python does
 * more than open its first page, and last_text_line picks one line out of a longer text. The tests
 * share no state and start no program, so they can run in any order.
 */
#include "editor/recording_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovex::editor {
namespace {

TEST(RecordingAddress, OnlyWebAddressesAreRecorded) {
  struct Case {
    std::string typed;
    std::string address;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b#c", "https://example.com/a?b#c"},
      {"HTTP://Example.com", "HTTP://Example.com"},
      {"  http://127.0.0.1:8000/  ", "http://127.0.0.1:8000/"},
      {"example.com", "http://example.com"},
      {"example.com/path?q=a:b", "http://example.com/path?q=a:b"},
      {"localhost:3000", "http://localhost:3000"},
      {"127.0.0.1:8000/x", "http://127.0.0.1:8000/x"},
      {"[::1]:8000", "http://[::1]:8000"},
      {"a b;$(touch x)", "http://a b;$(touch x)"},
      {"file:///etc/passwd", ""},
      {"FILE:/etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"data:text/html,<b>x</b>", ""},
      {"about:blank", ""},
      {"chrome://settings", ""},
      {"ftp://example.com", ""},
      {"mailto:someone@example.com", ""},
      {"localhost:", ""},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) {
    auto address = recording_address(c.typed);
    if (c.address.empty()) {
      // *address is evaluated only when the assertion fails, which is when a value exists; once it
      // passes, error() may be read below.
      ASSERT_FALSE(address.has_value()) << c.typed << " became " << *address;
      EXPECT_EQ(address.error(), "Only http and https addresses can be recorded");
    } else {
      ASSERT_TRUE(address.has_value()) << c.typed;
      EXPECT_EQ(*address, c.address);
    }
  }
}

TEST(RecordedCode, AnActionBeyondTheOpeningGotoCounts) {
  // Ends with the opening goto, so a case's extra lines land between it and the closing calls in
  // `tail`, which must not count as actions.
  const std::string head =
      "import re\nfrom playwright.sync_api import Playwright, sync_playwright, expect\n\n\n"
      "def run(playwright: Playwright) -> None:\n"
      "    browser = playwright.chromium.launch(headless=False)\n"
      "    context = browser.new_context()\n"
      "    page = context.new_page()\n"
      "    page.goto(\"http://127.0.0.1:8000/\")\n";
  const std::string tail =
      "\n    # ---------------------\n    context.close()\n    browser.close()\n\n\n"
      "with sync_playwright() as playwright:\n    run(playwright)\n";
  struct Case {
    std::string name;
    std::string code;
    bool action;
  };
  // page and page1 followed by a dot count, as does expect; pages and pagex do not, though they
  // begin alike.
  const std::vector<Case> cases = {
      {"only the opening goto", head + tail, false},
      {"a click", head + "    page.get_by_role(\"button\", name=\"Go\").click()\n" + tail, true},
      {"a second goto", head + "    page.goto(\"http://127.0.0.1:8000/b\")\n" + tail, true},
      {"a popup's page", head + "    with page.expect_popup() as page1_info:\n" + tail, true},
      {"on a second page", head + "    page1.close()\n" + tail, true},
      {"a check", head + "    expect(page.get_by_text(\"x\")).to_be_visible()\n" + tail, true},
      {"nothing at all", "", false},
      {"a variable named like a page", head + "    pages = 1\n    pagex.y = 2\n" + tail, false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_recorded_action(c.code), c.action) << c.name;
}

TEST(RecordedCode, TheLastLineWithTextIsTheReason) {
  // Lines holding only spaces, tabs or a carriage return are passed over, and the line found is
  // trimmed at both ends.
  EXPECT_EQ(last_text_line("first\n  Error: no display  \n\n \t\n"), "Error: no display");
  EXPECT_EQ(last_text_line("one line without feed"), "one line without feed");
  EXPECT_EQ(last_text_line("\r\n  \n"), "");
  EXPECT_EQ(last_text_line(""), "");
}

}  // namespace
}  // namespace dovex::editor
