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
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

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
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build_metadata = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_identifiers(version.build_metadata, false)) return refuse("bad build metadata");
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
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

}  // namespace dovex::config
