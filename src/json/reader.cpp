/*
 * Turns parsed JSON values into C++ values and words the failures for those it refuses. Each value
 * reader tests the stored JSON type before it converts, since nlohmann's get may throw or convert
 * silently on another type. A refused value goes to type_failure for a wrong kind or to
 * value_failure for an integer out of range, and both have describe_found print what was sent.
 * Nothing here keeps state between calls.
 */
#include "json/reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace dovex::json {

namespace {

// Rewrites to_chars' exponent ("e+20", "e-07") as "e20", "e-7".
std::string tidy_exponent(std::string_view shortest, std::size_t e_at) {
  // to_chars writes a sign and at least two exponent digits, so front() has something to read.
  // Zeros are stripped only while another digit remains.
  std::string_view exponent = shortest.substr(e_at + 1);
  const bool negative = exponent.front() == '-';
  if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  return fmt::format("{}e{}{}", shortest.substr(0, e_at), negative ? "-" : "", exponent);
}

// A control character as the escape a reader of the failure recognises.
void append_escaped_control(std::string& out, unsigned code_point) {
  switch (code_point) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      out += fmt::format("\\u{{{:x}}}", code_point);
  }
}

// The text in double quotes, with quotes, backslashes and control characters
// escaped so that the failure shows exactly what was sent.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Past the last byte this is zero, which is outside 0x80..0x9f, so a final 0xc2 is copied as
    // it is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7f) {
      append_escaped_control(out, byte);
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // U+0080..U+009F: the C1 controls, two bytes in UTF-8.
      append_escaped_control(out, next);
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string float_text(double number) {
  // to_chars would write these without a point, and `.0` would be appended below.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto written = std::to_chars(std::begin(buffer), std::end(buffer), number);
  const std::string_view shortest(buffer, written.ptr);
  // Looked for before the point: `1e+20` has none and would otherwise become `1e+20.0`.
  if (const auto e_at = shortest.find('e'); e_at != std::string_view::npos) {
    return tidy_exponent(shortest, e_at);
  }
  if (shortest.find('.') == std::string_view::npos) return fmt::format("{}.0", shortest);
  return std::string(shortest);
}

std::string describe_found(const nlohmann::json& found) {
  using Type = nlohmann::json::value_t;
  switch (found.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return fmt::format("boolean `{}`", found.get<bool>());
    case Type::number_integer:
      return fmt::format("integer `{}`", found.get<std::int64_t>());
    case Type::number_unsigned:
      // Read as unsigned, or 18446744073709551615 would be shown as -1.
      return fmt::format("integer `{}`", found.get<std::uint64_t>());
    case Type::number_float:
      return fmt::format("floating point `{}`", float_text(found.get<double>()));
    case Type::string:
      return "string " + quoted_text(found.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    case Type::discarded:
      return "discarded value";
  }
  return "unknown value";
}

std::string type_failure(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

// For the right kind of value outside the range: 4294967296 read as u32 gives "invalid value:
// integer `4294967296`, expected u32".
std::string value_failure(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_found(found), expected);
}

std::string length_failure(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_member_failure(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_member_failure(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

Result<std::string> read_text(const nlohmann::json& value) {
  // Null is refused too; a member that allows it goes through read_optional, which handles null
  // before calling this.
  if (!value.is_string()) return fail(type_failure(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_boolean(const nlohmann::json& value) {
  if (!value.is_boolean()) return fail(type_failure(value, "a boolean"));
  return value.get<bool>();
}

namespace {

// An integer of type T: other values are of the wrong type; integers outside
// T's range have the wrong value. A number written with a fraction or an
// exponent is no integer, even when its value is whole.
template <class T>
Result<T> read_integer(const nlohmann::json& value, std::string_view expected) {
  using Limits = std::numeric_limits<T>;
  // This test comes first because is_number_integer() is true for unsigned values too; read as
  // signed, 18446744073709551615 would turn into -1 and could pass.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(Limits::max())) {
      return fail(value_failure(value, expected));
    }
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // in_range compares the mathematical values, so -1 is refused for an unsigned T rather than
    // converted to a large number.
    if (!std::in_range<T>(number)) return fail(value_failure(value, expected));
    return static_cast<T>(number);
  }
  // `3.0` ends here, and so does an integer beyond 64 bits that parse_json_text has stored as a
  // double.
  return fail(type_failure(value, expected));
}

}  // namespace

Result<std::int32_t> read_i32(const nlohmann::json& value) {
  return read_integer<std::int32_t>(value, "i32");
}

Result<std::int64_t> read_i64(const nlohmann::json& value) {
  return read_integer<std::int64_t>(value, "i64");
}

Result<std::uint32_t> read_u32(const nlohmann::json& value) {
  return read_integer<std::uint32_t>(value, "u32");
}

Result<double> read_f64(const nlohmann::json& value) {
  // Integers are accepted as well, so 1 gives 1.0; beyond 2^53 they may round, as 9007199254740993
  // does to 9007199254740992.
  if (!value.is_number()) return fail(type_failure(value, "f64"));
  return value.get<double>();
}

Result<std::vector<std::string>> read_texts(const nlohmann::json& value) {
  // The first bad element fails the whole list, without its index: `["a", 1]` gives only the
  // failure for integer `1`.
  return read_list<read_text>(value);
}

}  // namespace dovex::json
