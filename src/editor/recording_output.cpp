/*
 * Works on text alone, without starting a browser or the recorder. An address is sorted by its
 * first delimiter into one with a web scheme, one without a scheme and one to refuse. Recorded
 * code is cut into lines, and each trimmed line is judged by how it begins, so Python is never
 * really parsed. The line splitter hands out views, which are used only while the caller's text is
 * alive.
 */
#include "editor/recording_output.hpp"

#include <algorithm>
#include <vector>

#include "util/ascii.hpp"

namespace dovex::editor {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// RFC 3986: a letter, then letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text[0])) return false;
  return std::ranges::all_of(text, [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// "host:8080", "host:8080/path": the text after the colon is a port.
bool starts_with_port(std::string_view rest) {
  std::size_t digits = 0;
  while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
  // At least one digit is needed, and the digits must run to the end or to a delimiter: "8080/a"
  // passes, while "80a" and "//host" do not.
  if (digits == 0) return false;
  return digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' || rest[digits] == '#';
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a further newline this takes the rest. "a\nb\n" gives two lines, not a third empty
    // one, and a '\r' stays on its line until the caller trims it.
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "page", "page1", "page12": a page the recorder named.
bool names_a_page(std::string_view word) {
  if (!word.starts_with("page")) return false;
  for (char c : word.substr(4)) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// A statement that acts on a page: "page.click(…)", "page1.get_by_…",
// "with page.expect_popup() as …", "expect(page.…)…".
bool is_action(std::string_view statement) {
  if (statement.starts_with("expect(")) return true;
  if (statement.starts_with("with ")) statement.remove_prefix(5);
  const auto dot = statement.find('.');
  // The name must be digits after "page" up to the first dot, so "page1.click()" counts while
  // "pages.click()" and "context.close()" do not.
  return dot != std::string_view::npos && names_a_page(statement.substr(0, dot));
}

}  // namespace

Result<std::string> recording_address(std::string_view typed) {
  const std::string_view address = trimmed(typed);
  if (address.empty()) return fail(std::string(kOnlyWebAddresses));
  // This comes before the search for a colon, which would otherwise stop inside the brackets and
  // refuse the address.
  if (address.starts_with('[')) return "http://" + std::string(address);  // "[::1]:8000"
  const auto colon = address.find_first_of(":/?#");
  // A colon counts only when it is the first delimiter: in "example.com/a:b" the slash comes
  // first, so the colon belongs to the path.
  if (colon == std::string_view::npos || address[colon] != ':')
    return "http://" + std::string(address);
  const std::string_view scheme = address.substr(0, colon);
  if (is_scheme(scheme) &&
      (equals_ignoring_ascii_case(scheme, "http") || equals_ignoring_ascii_case(scheme, "https"))) {
    return std::string(address);
  }
  // "localhost:3000": a host and its port, without a scheme.
  if (!scheme.empty() && starts_with_port(address.substr(colon + 1))) {
    return "http://" + std::string(address);
  }
  return fail(std::string(kOnlyWebAddresses));
}

bool holds_recorded_action(std::string_view code) {
  bool opening_goto_seen = false;
  for (std::string_view line : lines_of(code)) {
    const std::string_view statement = trimmed(line);
    if (!is_action(statement)) continue;
    // Only the first page.goto() is passed over; a second one, or one on "page1", is an action.
    if (!opening_goto_seen && statement.starts_with("page.goto(")) {
      opening_goto_seen = true;
      continue;
    }
    return true;
  }
  return false;
}

std::string last_text_line(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string_view kept = trimmed(*line);
    if (!kept.empty()) return std::string(kept);
  }
  return {};
}

}  // namespace dovex::editor
