/*
 * Parses version texts strictly and orders the results. parse_semver cuts the text from the right,
 * first build metadata and then pre-release, checks each piece, and reads what remains as three
 * numbers. Any failure returns an error that quotes the whole input. compare_semver works on
 * parsed values and relies on those checks, as it splits the pre-release text again without
 * validating it.
 */
#include "config/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace dovex::config {
namespace {

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    // When no dot is left, dot - start is far larger than the remainder and substr stops at the
    // end. Empty pieces are kept, so "1..2" gives three parts and "" gives one, which lets callers
    // reject them. The parts are views into `text`.
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// True for an empty text, so callers test for that first.
bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Digits only, no leading zero unless it is "0" itself, and within 64 bits.
std::optional<std::uint64_t> numeric_identifier(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The flag is set for pre-release and off for build metadata: "1.0.0-01" is refused and "1.0.0+01"
// is accepted. With it set, a digit run beyond 64 bits is refused too.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  return std::ranges::all_of(split_dots(text), [&](std::string_view identifier) {
    if (identifier.empty() || !std::ranges::all_of(identifier, is_identifier_char)) return false;
    return !numeric_without_leading_zero || !all_digits(identifier) ||
           numeric_identifier(identifier).has_value();
  });
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Invalid version \"{}\": {}", text, why));
  };
  SemVer version;
  std::string_view rest = text;
  // The plus must be handled before the dash, because build metadata may contain dashes:
  // "1.0.0+a-b" has no pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build_metadata = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_identifiers(version.build_metadata, false)) return refuse("bad build metadata");
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    // A bare trailing dash, as in "1.0.0-", fails here, so an empty pre_release field can only
    // mean there was none.
    if (!valid_identifiers(version.pre_release, true)) return refuse("bad pre-release");
  }
  std::vector<std::string_view> numbers = split_dots(rest);
  if (numbers.size() != 3) return refuse("expected major.minor.patch");
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::optional<std::uint64_t> value = numeric_identifier(numbers[i]);
    if (!value) return refuse("bad version number");
    *fields[i] = *value;
  }
  return version;
}

namespace {

int compare_numbers(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Numeric identifiers compare as numbers and come before alphanumeric ones,
// which compare as ASCII text; a shorter list that is a prefix comes first.
int compare_pre_release(std::string_view a, std::string_view b) {
  // A version without a pre-release is the later one: 1.0.0-rc comes before 1.0.0.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  const std::vector<std::string_view> left = split_dots(a);
  const std::vector<std::string_view> right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const auto left_number = numeric_identifier(left[i]);
    const auto right_number = numeric_identifier(right[i]);
    int order = 0;
    if (left_number && right_number) {
      // Comparing by value puts "alpha.2" before "alpha.10", which text order would reverse.
      order = compare_numbers(*left_number, *right_number);
    } else if (left_number || right_number) {
      order = left_number ? -1 : 1;
    } else {
      order = left[i].compare(right[i]) < 0 ? -1 : (left[i] == right[i] ? 0 : 1);
    }
    if (order != 0) return order;
  }
  return compare_numbers(left.size(), right.size());
}

}  // namespace

// A result of zero is weaker than operator==: 1.0.0+a and 1.0.0+b compare as zero but are not
// equal.
int compare_semver(const SemVer& a, const SemVer& b) {
  if (int order = compare_numbers(a.major, b.major)) return order;
  if (int order = compare_numbers(a.minor, b.minor)) return order;
  if (int order = compare_numbers(a.patch, b.patch)) return order;
  return compare_pre_release(a.pre_release, b.pre_release);
}

}  // namespace dovex::config
